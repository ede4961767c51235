// Moving rows by dragging: the carried path travels with the pointer by
// exchanging texts with the rows it passes.
#pragma once

#include <optional>

namespace jopalite {

class FileList;

class RowCarrier {
public:
    // What one move did: the row that became selected and the row to scroll into view.
    struct Exchange {
        int selected;
        std::optional<int> reveal;
    };
    enum class Edge { None, Top, Bottom };

    void press() { DragButtonDown = true; }
    void release() { DragButtonDown = false; }
    bool buttonDown() const { return DragButtonDown; }

    // An item click carries the selected row (positions count from 1).
    void carry(std::optional<int> selectedRow) { DraggedItem = selectedRow; }
    std::optional<int> carried() const { return DraggedItem; }

    // A move over hoverRow (none outside any row), with the pointer near an
    // edge of the list or not. Exchanges the carried text with the hovered
    // row's when the two differ.
    std::optional<Exchange> move(FileList& list, std::optional<int> hoverRow, Edge edge);

    // Keeps the carried row in step with removals; a removed carried row is forgotten.
    void rowRemoved(int row);
    void cleared() { DraggedItem.reset(); }

private:
    // True from a press on the list until its release.
    bool DragButtonDown = false;
    // The row being carried, if any; it outlives the release.
    std::optional<int> DraggedItem;
};

}  // namespace jopalite
