// A bare Qt Widgets window of the app's size with one label: the floor that the typing
// benchmark holds the app's start-up time and idle memory against.
#include "ui/window/window_setup.h" // only its constant: nothing of the app is linked

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(sorrel::ui::kWindowSize);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("A bare Qt window")));
    window.show();
    return app.exec();
}
