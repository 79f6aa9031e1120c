#include "ui/window/window_setup.h"

#include "ui/theme.h"
#include "ui/window/window_backdrop.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLocale>
#include <QResource>
#include <QStyleFactory>
#include <QWidget>

// Resources of a static library are registered by hand; the name is that of fonts.qrc.
static void initFontResources()
{
    Q_INIT_RESOURCE(fonts);
}

namespace sorrel::ui {

bool registerFonts(QString *error)
{
    initFontResources();
    for (const char *file : {":/fonts/NerdFont-Regular.ttf", ":/fonts/NerdFont-Medium.ttf"}) {
        // The fonts are stored uncompressed in the binary: the font database reads them
        // where they lie instead of from a copy of megabytes on the heap, and only the
        // pages of the glyphs drawn are ever read.
        const QResource resource(QString::fromLatin1(file));
        const QByteArray data =
            resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression
                ? QByteArray::fromRawData(reinterpret_cast<const char *>(resource.data()),
                                          qsizetype(resource.size()))
                : QByteArray();
        const int id = data.isEmpty() ? QFontDatabase::addApplicationFont(QString::fromLatin1(file))
                                      : QFontDatabase::addApplicationFontFromData(data);
        if (id < 0) {
            if (error)
                *error = QStringLiteral("cannot load the font %1").arg(QLatin1String(file));
            return false;
        }
    }
    return true;
}

void applyTheme(QApplication &app)
{
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    app.setPalette(theme::palette());

    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

void applyWindowOptions(QWidget &window)
{
    window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    window.setWindowState(window.windowState() &
                          ~(Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized));
    window.resize(kWindowSize);
    window.setAttribute(Qt::WA_TranslucentBackground);
    window.setAttribute(Qt::WA_NoSystemBackground);
    window.winId(); // the native window exists from here on
}

bool applyBackdrop(QWidget &window, QString *error)
{
    const std::string failure = applyPlatformBackdrop(reinterpret_cast<void *>(window.winId()));
    if (failure.empty())
        return true;
    if (error)
        *error = QString::fromStdString(failure);
    return false;
}

void showAndFocus(QWidget &window)
{
    if (window.isMinimized())
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
    window.setFocus(Qt::ActiveWindowFocusReason);
}

} // namespace sorrel::ui
