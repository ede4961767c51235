/*
 * Each move swaps the carried row's text with the hovered row's and then carries the hovered
 * position, so the path walks along the list one exchange at a time.
 */
#include "RowCarrier.h"

#include "FileList.h"

namespace jopalite {

std::optional<RowCarrier::Exchange> RowCarrier::move(FileList& list, std::optional<int> hoverRow,
                                                     Edge edge) {
    // The row under the pointer during this one move.
    const std::optional<int> HoverItem = hoverRow;
    // The carried position is checked against Count because rows may have gone since the click.
    if (!DragButtonDown || !HoverItem || !DraggedItem || *DraggedItem > list.Count()) {
        return std::nullopt;
    }
    const QString carriedText = list.Text(*DraggedItem);
    const QString hoverText = list.Text(*HoverItem);
    if (carriedText == hoverText) {
        return std::nullopt;
    }
    list.SetText(*DraggedItem, hoverText);
    list.SetText(*HoverItem, carriedText);
    DraggedItem = HoverItem;
    Exchange exchange{*HoverItem, std::nullopt};
    // Near the top edge the row above is revealed, e.g. hovering row 5 gives 4; row 1 has none
    // above it.
    if (edge == Edge::Top && *HoverItem >= 2) {
        exchange.reveal = *HoverItem - 1;
    } else if (edge == Edge::Bottom && *HoverItem < list.Count()) {
        exchange.reveal = *HoverItem + 1;
    }
    return exchange;
}

void RowCarrier::rowRemoved(int row) {
    if (!DraggedItem) {
        return;
    }
    if (*DraggedItem == row) {
        DraggedItem.reset();
    } else if (*DraggedItem > row) {
        --*DraggedItem;
    }
}

}  // namespace jopalite
