// The find bar over the history: the text to find, case and regular-expression toggles,
// "n of m", and buttons for the previous and next match. Enter and Shift+Enter step
// through the matches, Esc closes the bar; what the matches are is the controller's.
#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QToolButton;

namespace sorrel::ui {

class FindBar : public QWidget
{
    Q_OBJECT
public:
    explicit FindBar(QWidget *parent = nullptr);

    QLineEdit *field() const { return m_field; }
    QToolButton *caseButton() const { return m_case; }
    QToolButton *regexButton() const { return m_regex; }
    QLabel *countLabel() const { return m_count; }

    QString text() const;
    bool caseSensitive() const;
    bool regularExpression() const;
    void setCount(const QString &count, bool failed);

signals:
    void queryChanged();
    void nextRequested();
    void previousRequested();
    void closeRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QLineEdit *m_field = nullptr;
    QToolButton *m_case = nullptr;
    QToolButton *m_regex = nullptr;
    QLabel *m_count = nullptr;
};

} // namespace sorrel::ui
