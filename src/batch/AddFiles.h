// Filling the list: the file dialog, a folder tree by extension, and files and
// folders dropped on the list.
#pragma once

#include <QList>
#include <QUrl>

namespace jopalite {

struct BatchContext;

// "Add PSD File(s)": the files picked in the file dialog, in the dialog's order.
void PushButton1_Click(BatchContext& context);

// "Add All PSD File(s) In Folder": every file of a typed extension under a
// chosen folder tree.
void PushButton3_Click(BatchContext& context);

// Whether a drag offers what a drop would take: local file URLs.
bool ListView1_OLEDragOver(const QList<QUrl>& urls);

// A drop: files are added unchanged, folders add every file beneath them.
void ListView1_OLEDragDrop(BatchContext& context, const QList<QUrl>& urls);

}  // namespace jopalite
