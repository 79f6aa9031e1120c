// A bare Qt Widgets window of 1200 x 800 with one label: the floor that the typing
// benchmark holds the app's start-up time and idle memory against.
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(1200, 800);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("A bare Qt window")));
    window.show();
    return app.exec();
}
