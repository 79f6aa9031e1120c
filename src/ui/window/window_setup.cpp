#include "ui/window/window_setup.h"

#include "ui/window/window_backdrop.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLocale>
#include <QPalette>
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
    const QColor accent(0x40, 0xC4, 0xFF);
    const QColor window(0x30, 0x30, 0x30);
    const QColor base(0x21, 0x21, 0x21);
    const QColor text(Qt::white);
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::ToolTipBase, QColor(0x61, 0x61, 0x61));
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::PlaceholderText, QColor::fromRgbF(1, 1, 1, 0.38f));
    palette.setColor(QPalette::Button, QColor(0x42, 0x42, 0x42));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, accent);
    palette.setColor(QPalette::Light, QColor(0x55, 0x55, 0x55));
    palette.setColor(QPalette::Midlight, QColor(0x4a, 0x4a, 0x4a));
    palette.setColor(QPalette::Mid, QColor(0x38, 0x38, 0x38));
    palette.setColor(QPalette::Dark, QColor(0x1e, 0x1e, 0x1e));
    palette.setColor(QPalette::Shadow, Qt::black);
    // The accent in place of the primary and secondary colours.
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, Qt::black);
    palette.setColor(QPalette::Link, accent);
    palette.setColor(QPalette::LinkVisited, accent);
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor::fromRgbF(1, 1, 1, 0.38f));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor::fromRgbF(1, 1, 1, 0.38f));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor::fromRgbF(1, 1, 1, 0.38f));
    app.setPalette(palette);

    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

void applyWindowOptions(QWidget &window)
{
    window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    window.setWindowState(window.windowState() &
                          ~(Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized));
    window.resize(1200, 800); // logical pixels; Qt applies the screen's scale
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
