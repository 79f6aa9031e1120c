#include "core/workspace/view_handles.h"

namespace sorrel {

void FocusHandle::requestFocus()
{
    m_pending = true;
    emit focusRequested();
}

} // namespace sorrel
