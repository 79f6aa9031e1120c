/*
 * Passes text through clipboardText() on its way to the clipboard or the primary selection, and
 * reads that selection back. Where the platform has no selection, a string held by this process
 * takes its place, so the setter and the getter must choose between the two by the same test.
 */
#include "ui/clipboard.h"

#include "core/output/clipboard_text.h"

#include <QClipboard>
#include <QGuiApplication>

namespace sorrel::ui {

namespace {

QString &ownPrimary()
{
    // Built on first use and kept until the process ends.
    static QString text;
    return text;
}

} // namespace

void copyToClipboard(const QString &text)
{
    QGuiApplication::clipboard()->setText(clipboardText(text));
}

void setPrimarySelection(const QString &text)
{
    if (text.isEmpty())
        return; // a click that selects nothing leaves the last selection to paste
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection())
        clipboard->setText(clipboardText(text), QClipboard::Selection);
    else
        ownPrimary() = clipboardText(text);
}

QString primarySelection()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    return clipboard->supportsSelection() ? clipboard->text(QClipboard::Selection) : ownPrimary();
}

} // namespace sorrel::ui
