#include "ui/clipboard.h"

#include "core/output/clipboard_text.h"

#include <QClipboard>
#include <QGuiApplication>

namespace sorrel::ui {

void copyToClipboard(const QString &text)
{
    QGuiApplication::clipboard()->setText(clipboardText(text));
}

} // namespace sorrel::ui
