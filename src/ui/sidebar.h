// The sidebar: the instances with their status, the add, close and fold controls, in a
// wide (240) or narrow (70) form; the width follows a change of form in 180 ms.
#pragma once

#include <QVariantAnimation>
#include <QWidget>

class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace sorrel {
class SorrelTerminalState;
}

namespace sorrel::ui {

class ElidedLabel;

// One instance. A click switches to it; a drag that starts on it moves the window.
class SidebarRow : public QWidget
{
    Q_OBJECT
public:
    SidebarRow(SorrelTerminalState &state, QWidget *parent);
    void setContent(int index, const QString &status, bool active, bool expanded);

    QString title() const;
    QString status() const;
    bool isActive() const { return m_active; }
    QToolButton *closeButton() const { return m_close; }
    // Switches to this row's instance (a click, Enter or Space, assistive technology).
    void activate();

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    SorrelTerminalState &m_state;
    QLabel *m_icon = nullptr;
    QWidget *m_text = nullptr;
    QLabel *m_title = nullptr;
    ElidedLabel *m_status = nullptr;
    QToolButton *m_close = nullptr;
    int m_index = 0;
    bool m_active = false;
    bool m_pressed = false;
    QPointF m_pressGlobal;
};

class Sidebar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kExpandedWidth = 240;
    static constexpr int kCollapsedWidth = 70;
    static constexpr int kAnimationMs = 180;

    explicit Sidebar(SorrelTerminalState &state, QWidget *parent = nullptr);

    void _buildSidebar(); // brings the sidebar in line with the workspace

    QList<SidebarRow *> rows() const { return m_rows; }
    QToolButton *toggleButton() const { return m_toggle; }
    QToolButton *addButton() const; // the one of the current form
    bool isExpandedForm() const { return m_expanded; }
    bool isAnimating() const { return m_animation.state() == QAbstractAnimation::Running; }
    QVariantAnimation &widthAnimation() { return m_animation; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void setForm(bool expanded, bool animate);

    SorrelTerminalState &m_state;
    QToolButton *m_toggle = nullptr;
    ElidedLabel *m_title = nullptr;
    QToolButton *m_addCircle = nullptr;
    ElidedLabel *m_preview = nullptr;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
    QToolButton *m_addPlain = nullptr;
    QList<SidebarRow *> m_rows;
    QVariantAnimation m_animation;
    bool m_expanded = true;
    bool m_built = false;
};

} // namespace sorrel::ui
