/*
 * Holds the batch list's paths in rows_ and tells views about them in batches. shown_ counts the
 * rows views know of. Rows added in bulk stay untold until ShowPending runs, either at once if 200
 * ms have passed since the last showing or from a single-shot timer. Single-row changes show what
 * is pending first, so view rows match rows_. Positions passed to Text, SetText and Remove count
 * from 1.
 */
#include "FileList.h"

#include "Failure.h"

namespace jopalite {

namespace {
constexpr int kShowIntervalMs = 200;
}

FileList::FileList(QObject* parent) : QAbstractListModel(parent) {
    showTimer_.setSingleShot(true);
    showTimer_.setInterval(kShowIntervalMs);
    connect(&showTimer_, &QTimer::timeout, this, &FileList::ShowPending);
}

void FileList::Append(const QString& path) {
    ShowPending();
    const int row = Count();
    beginInsertRows(QModelIndex(), row, row);
    rows_.push_back(path);
    shown_ = Count();
    endInsertRows();
}

// Text and Count see the rows at once. The first call, before sinceShown_ is started, shows them
// immediately; a call within 200 ms of the last showing arms the timer if it is idle.
void FileList::AppendMany(const QStringList& paths) {
    rows_.insert(rows_.end(), paths.cbegin(), paths.cend());
    if (!sinceShown_.isValid() || sinceShown_.elapsed() >= kShowIntervalMs) {
        ShowPending();
    } else if (!showTimer_.isActive() && shown_ < Count()) {
        showTimer_.start();
    }
}

// The interval clock restarts even when nothing is pending. With shown_ at 10 and 25 rows, views
// are told of rows 10 to 24.
void FileList::ShowPending() {
    showTimer_.stop();
    sinceShown_.start();
    if (shown_ == Count()) {
        return;
    }
    beginInsertRows(QModelIndex(), shown_, Count() - 1);
    shown_ = Count();
    endInsertRows();
}

// Rows not yet shown count too: position 0 or Count + 1 fails with an invalid procedure call.
void FileList::checkPosition(int position) const {
    if (position < 1 || position > Count()) {
        throw StepFailure(
            kInvalidProcedureCall,
            QStringLiteral("Index out of bounds: row %1 of %2").arg(position).arg(Count()));
    }
}

QString FileList::Text(int position) const {
    checkPosition(position);
    return rows_[static_cast<size_t>(position - 1)];
}

// Pending rows are shown first, so the changed index is a row the view knows.
void FileList::SetText(int position, const QString& path) {
    checkPosition(position);
    ShowPending();
    rows_[static_cast<size_t>(position - 1)] = path;
    const QModelIndex changed = index(position - 1);
    emit dataChanged(changed, changed, {Qt::DisplayRole});
}

void FileList::Remove(int position) {
    checkPosition(position);
    ShowPending();
    beginRemoveRows(QModelIndex(), position - 1, position - 1);
    rows_.erase(rows_.begin() + (position - 1));
    shown_ = Count();
    endRemoveRows();
}

void FileList::Clear() {
    showTimer_.stop();
    beginResetModel();
    rows_.clear();
    shown_ = 0;
    endResetModel();
}

int FileList::rowCount(const QModelIndex& parent) const {
    // The view is told only of the rows announced so far.
    return parent.isValid() ? 0 : shown_;
}

// There is no column until SetColumnCaption runs.
int FileList::columnCount(const QModelIndex& parent) const {
    return parent.isValid() || !hasColumn_ ? 0 : 1;
}

QVariant FileList::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= shown_ || index.column() != 0) {
        return {};
    }
    // The list has one tooltip of its own, over every row alike.
    if (role == Qt::DisplayRole) {
        return rows_[static_cast<size_t>(index.row())];
    }
    return {};
}

QVariant FileList::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && section == 0 && role == Qt::DisplayRole && hasColumn_) {
        return caption_;
    }
    return QAbstractListModel::headerData(section, orientation, role);
}

// The first caption inserts the single column; later captions only change the header.
void FileList::SetColumnCaption(const QString& caption) {
    if (!hasColumn_) {
        beginInsertColumns(QModelIndex(), 0, 0);
        hasColumn_ = true;
        caption_ = caption;
        endInsertColumns();
    } else {
        caption_ = caption;
        emit headerDataChanged(Qt::Horizontal, 0, 0);
    }
}

// Every row is compared through Text, shown or not, and the comparison is case-sensitive.
bool ListContainsText(const FileList& list, const QString& path) {
    for (int position = 1; position <= list.Count(); ++position) {
        if (list.Text(position) == path) {
            return true;
        }
    }
    return false;
}

}  // namespace jopalite
