// Accessible faces of the other views painted by hand: a sidebar row (its name and
// status, pressed to switch to it), a suggestion row in the list under the command line,
// and a full-screen program's screen (its visible rows as text). installAccessibility()
// registers them, with the history's, for Qt to find by class.
#pragma once

#include "ui/accessibility/read_only_text.h"

#include <QAccessibleWidget>

namespace sorrel::ui {

class ScreenView;
class SidebarRow;
class SuggestionRow;

// Once per process, before any interface is asked for (the root screen does it).
void installAccessibility();

// The find bar's field and its count read as one labelled search: a hook for the bar to
// call once it is built.
void describeFindBar(QWidget *bar, QWidget *field, QWidget *count);

// A suggestion row became the highlighted one: the reader goes to it while the focus
// stays in the command line.
void announceHighlightedSuggestion(SuggestionRow *row);

class SidebarRowAccessible : public QAccessibleWidget
{
public:
    explicit SidebarRowAccessible(SidebarRow *row);
    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
    QStringList actionNames() const override;
    void doAction(const QString &actionName) override;

private:
    SidebarRow *row() const;
};

class SuggestionRowAccessible : public QAccessibleWidget
{
public:
    explicit SuggestionRowAccessible(SuggestionRow *row);
    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }

private:
    SuggestionRow *row() const;
};

class ScreenAccessible : public QAccessibleWidget, public ReadOnlyText
{
public:
    explicit ScreenAccessible(ScreenView *view);
    void *interface_cast(QAccessible::InterfaceType type) override;
    QString currentText() const override;

protected:
    void caretMoved(int position) override;
};

} // namespace sorrel::ui
