/*
 * Supplies Qt with accessible interfaces for the hand-painted views. Once the factory is
 * installed, Qt calls it with a class name and an object, and the interface it returns reads its
 * answers from the widget at each call. Names, states and actions not handled here go to
 * QAccessibleWidget. Two free functions work from the widgets' side, naming the find bar's parts
 * and moving the reader to a suggestion.
 */
#include "ui/accessibility/view_accessibles.h"

#include "ui/accessibility/history_accessible.h"
#include "ui/history/history_view.h"
#include "ui/screen_view.h"
#include "ui/sidebar.h"
#include "ui/suggestion_rows.h"

namespace sorrel::ui {

namespace {

// The name the input panel gives the widget holding its suggestion rows.
const char *const kSuggestionList = "suggestions";

// Only the role and the name differ from a plain widget's interface; the rows are found as its
// child widgets.
class SuggestionListAccessible : public QAccessibleWidget
{
public:
    explicit SuggestionListAccessible(QWidget *list)
        : QAccessibleWidget(list, QAccessible::List, QStringLiteral("Suggestions"))
    {}
};

// Qt tries the object's own class name first and then those of its base classes, so a key that
// matches vouches for the static cast beside it. Null means "not ours" and lets Qt go on looking,
// which is why other widgets keep their usual interfaces.
QAccessibleInterface *makeInterface(const QString &key, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    if (key == QLatin1String("sorrel::ui::HistoryView"))
        return new HistoryAccessible(static_cast<HistoryView *>(widget));
    if (key == QLatin1String("sorrel::ui::SidebarRow"))
        return new SidebarRowAccessible(static_cast<SidebarRow *>(widget));
    if (key == QLatin1String("sorrel::ui::SuggestionRow"))
        return new SuggestionRowAccessible(static_cast<SuggestionRow *>(widget));
    if (key == QLatin1String("sorrel::ui::AnnouncementStatus"))
        return new QAccessibleWidget(widget, QAccessible::Notification);
    if (key == QLatin1String("sorrel::ui::ScreenView"))
        return new ScreenAccessible(static_cast<ScreenView *>(widget));
    // The key "QWidget" also comes up for other widgets as Qt climbs to their base class, so the
    // object name has to single out the list.
    if (key == QLatin1String("QWidget") && widget->objectName() == QLatin1String(kSuggestionList))
        return new SuggestionListAccessible(widget);
    return nullptr;
}

} // namespace

void installAccessibility()
{
    // The initialiser of a local static runs once, so later calls install nothing more.
    static const bool installed = [] {
        QAccessible::installFactory(makeInterface);
        return true;
    }();
    Q_UNUSED(installed);
}

// Any of the three may be null and is then passed over.
void describeFindBar(QWidget *bar, QWidget *field, QWidget *count)
{
    if (bar)
        bar->setAccessibleName(QObject::tr("Find in the history"));
    if (field)
        field->setAccessibleName(QObject::tr("Find"));
    if (count)
        count->setAccessibleName(QObject::tr("Matches"));
}

void announceHighlightedSuggestion(SuggestionRow *row)
{
    // Nothing is sent for a hidden row or while no assistive technology is listening.
    if (!row || !QAccessible::isActive() || !row->isVisible())
        return;
    // A focus event only points the reader at the row; the keyboard focus does not move.
    QAccessibleEvent event(row, QAccessible::Focus);
    QAccessible::updateAccessibility(&event);
}

SidebarRowAccessible::SidebarRowAccessible(SidebarRow *row)
    : QAccessibleWidget(row, QAccessible::PageTab)
{}

SidebarRow *SidebarRowAccessible::row() const
{
    return static_cast<SidebarRow *>(widget());
}

QString SidebarRowAccessible::text(QAccessible::Text t) const
{
    // The title and the status are read from the row when asked for, so there is no copy here to
    // keep up to date.
    switch (t) {
    case QAccessible::Name:
        return row()->title();
    case QAccessible::Description:
        return row()->status();
    default:
        return QAccessibleWidget::text(t);
    }
}

QAccessible::State SidebarRowAccessible::state() const
{
    // Starts from the widget's own state, so that flags such as disabled or invisible are kept,
    // and adds the selection.
    QAccessible::State state = QAccessibleWidget::state();
    state.selectable = true;
    state.selected = row()->isActive();
    return state;
}

QStringList SidebarRowAccessible::actionNames() const
{
    // The press action is listed first, ahead of those the widget has anyway. A name added here
    // needs its branch in doAction().
    return QStringList{pressAction()} + QAccessibleWidget::actionNames();
}

void SidebarRowAccessible::doAction(const QString &actionName)
{
    if (actionName == pressAction())
        row()->activate();
    else
        QAccessibleWidget::doAction(actionName);
}

SuggestionRowAccessible::SuggestionRowAccessible(SuggestionRow *row)
    : QAccessibleWidget(row, QAccessible::ListItem)
{}

SuggestionRow *SuggestionRowAccessible::row() const
{
    return static_cast<SuggestionRow *>(widget());
}

QString SuggestionRowAccessible::text(QAccessible::Text t) const
{
    switch (t) {
    case QAccessible::Name:
        return row()->text();
    case QAccessible::Description: {
        // Empty parts are left out before joining, so a row with only a kind or only a description
        // is read without a stray comma.
        QStringList parts;
        if (!row()->kindLabel().isEmpty())
            parts << row()->kindLabel();
        if (!row()->description().isEmpty())
            parts << row()->description();
        return parts.join(QStringLiteral(", "));
    }
    default:
        return QAccessibleWidget::text(t);
    }
}

QAccessible::State SuggestionRowAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.selectable = true;
    // The highlighted row counts as the selected one, although the focus is elsewhere.
    state.selected = row()->isHighlighted();
    return state;
}

ScreenAccessible::ScreenAccessible(ScreenView *view)
    : QAccessibleWidget(view, QAccessible::Terminal, QStringLiteral("Program screen"))
{}

void *ScreenAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // Cast first for the same reason as in BlockAccessible: the text part lies at its own address.
    // Other types go to the base class, so the interfaces a widget offers stay available.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

QString ScreenAccessible::currentText() const
{
    // Offsets count within the rows visible now, so the same offset can mean another character
    // once the screen changes.
    return static_cast<ScreenView *>(widget())->visibleText();
}

void ScreenAccessible::caretMoved(int position)
{
    // Here the event names the widget, through which Qt finds this interface. It reports the
    // reader's own caret; nothing is sent to the program on the screen.
    QAccessibleTextCursorEvent event(widget(), position);
    QAccessible::updateAccessibility(&event);
}

} // namespace sorrel::ui
