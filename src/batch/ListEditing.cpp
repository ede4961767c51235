/*
 * Both edits change the list and the row carrier together, so that a drag in progress never keeps
 * a position that no longer exists. Each edit does nothing while the pointer shows busy.
 */
#include "ListEditing.h"

#include "BatchContext.h"
#include "ErrorTrap.h"
#include "FileList.h"
#include "ProcedureTags.h"
#include "RowCarrier.h"

namespace jopalite {

void RemoveSelectedRow(BatchContext& context, std::optional<int> selected) {
    if (context.pointer.pointerState() == PointerState::BusyPointer || context.list.Count() == 0) {
        return;
    }
    // With rows but none selected there is nothing to remove.
    if (selected) {
        context.list.Remove(*selected);
        // Called after the removal, so that a carried position below the removed row shifts up by
        // one.
        context.carrier.rowRemoved(*selected);
    }
}

void PushButton4_Click(BatchContext& context) {
    Trap trap(QString::fromLatin1(tags::kPushButton4Click), context.prompts);
    if (trap.test(100,
                  [&] { return context.pointer.pointerState() != PointerState::BusyPointer; })) {
        trap.step(100, [&] {
            context.list.Clear();
            context.carrier.cleared();
        });
    }
}

}  // namespace jopalite
