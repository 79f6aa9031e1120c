// The acrylic backdrop on Windows: the accent policy of the window composition attribute
// (an undocumented user32 export, looked up at run time) and, from Windows 11 22H2 on,
// the system backdrop of DWM with the dark mode frame.
#include "ui/window/window_backdrop.h"

#include <dwmapi.h>
#include <windows.h>

namespace sorrel::ui {

namespace {

// The undocumented window composition interface of user32.
enum AccentState : int
{
    AccentEnableAcrylicBlurBehind = 4,
};

struct AccentPolicy
{
    int accentState;
    int accentFlags;
    DWORD gradientColor; // tint as 0xAABBGGRR
    int animationId;
};

enum WindowCompositionAttribute : int
{
    WcaAccentPolicy = 19,
};

struct WindowCompositionAttributeData
{
    int attribute;
    PVOID data;
    SIZE_T size;
};

using SetWindowCompositionAttributeFn = BOOL(WINAPI *)(HWND, WindowCompositionAttributeData *);
using RtlGetVersionFn = LONG(WINAPI *)(OSVERSIONINFOW *);

// DWM attributes newer than some SDKs.
constexpr DWORD kDwmUseImmersiveDarkMode = 20;
constexpr DWORD kDwmSystemBackdropType = 38;
constexpr int kDwmBackdropTransientWindow = 3;
constexpr DWORD kWindows11_22H2Build = 22621;

DWORD windowsBuild()
{
    // GetVersionEx lies to programs without a manifest; ntdll does not.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto getVersion = ntdll ? reinterpret_cast<RtlGetVersionFn>(
                                  reinterpret_cast<void *>(GetProcAddress(ntdll, "RtlGetVersion")))
                            : nullptr;
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    if (!getVersion || getVersion(&info) != 0)
        return 0;
    return info.dwBuildNumber;
}

// Wine only: its SetWindowCompositionAttribute is a stub that always fails. That desktop
// has no blurred backdrop, and the transparent window background stands in for it.
bool wineWithoutAcrylic()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

std::string hresultText(const char *what, HRESULT result)
{
    char buffer[96];
    wsprintfA(buffer, "%s failed (HRESULT 0x%08lX)", what, static_cast<unsigned long>(result));
    return buffer;
}

} // namespace

std::string applyPlatformBackdrop(void *nativeWindow)
{
    HWND window = static_cast<HWND>(nativeWindow);
    if (!window || !IsWindow(window))
        return "no native window for the backdrop";

    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    auto setAttribute =
        user32 ? reinterpret_cast<SetWindowCompositionAttributeFn>(reinterpret_cast<void *>(
                     GetProcAddress(user32, "SetWindowCompositionAttribute")))
               : nullptr;
    if (!setAttribute)
        return "SetWindowCompositionAttribute is not available";

    AccentPolicy policy{AccentEnableAcrylicBlurBehind, 0, 0x00000000, 0}; // tint 0,0,0,0
    WindowCompositionAttributeData data{WcaAccentPolicy, &policy, sizeof(policy)};
    if (!setAttribute(window, &data)) {
        const DWORD code = GetLastError();
        if (!wineWithoutAcrylic())
            return "SetWindowCompositionAttribute failed (error " + std::to_string(code) + ")";
    }

    if (windowsBuild() >= kWindows11_22H2Build) {
        const BOOL dark = TRUE;
        HRESULT result =
            DwmSetWindowAttribute(window, kDwmUseImmersiveDarkMode, &dark, sizeof(dark));
        if (FAILED(result))
            return hresultText("DWMWA_USE_IMMERSIVE_DARK_MODE", result);
        const int backdrop = kDwmBackdropTransientWindow;
        result = DwmSetWindowAttribute(window, kDwmSystemBackdropType, &backdrop, sizeof(backdrop));
        if (FAILED(result))
            return hresultText("DWMWA_SYSTEMBACKDROP_TYPE", result);
    }
    return {};
}

} // namespace sorrel::ui
