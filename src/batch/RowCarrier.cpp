#include "RowCarrier.h"

#include "FileList.h"

namespace jopalite {

std::optional<RowCarrier::Exchange> RowCarrier::move(FileList& list, std::optional<int> hoverRow,
                                                     Edge edge) {
    if (!buttonDown_ || !hoverRow || !dragged_ || *dragged_ > list.Count()) {
        return std::nullopt;
    }
    const int hover = *hoverRow;
    const QString carriedText = list.Text(*dragged_);
    const QString hoverText = list.Text(hover);
    if (carriedText == hoverText) {
        return std::nullopt;
    }
    list.SetText(*dragged_, hoverText);
    list.SetText(hover, carriedText);
    dragged_ = hover;
    Exchange exchange{hover, std::nullopt};
    if (edge == Edge::Top && hover >= 2) {
        exchange.reveal = hover - 1;
    } else if (edge == Edge::Bottom && hover < list.Count()) {
        exchange.reveal = hover + 1;
    }
    return exchange;
}

void RowCarrier::rowRemoved(int row) {
    if (!dragged_) {
        return;
    }
    if (*dragged_ == row) {
        dragged_.reset();
    } else if (*dragged_ > row) {
        --*dragged_;
    }
}

}  // namespace jopalite
