// Editing the list directly: removing the selected row and clearing the list,
// both refused while the hourglass shows.
#pragma once

#include <optional>

namespace jopalite {

struct BatchContext;

// The Delete key or a double click: removes the selected row (counted from 1),
// if any, unless the hourglass shows.
void RemoveSelectedRow(BatchContext& context, std::optional<int> selected);

// "Clear List".
void PushButton4_Click(BatchContext& context);

}  // namespace jopalite
