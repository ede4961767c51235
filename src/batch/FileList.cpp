#include "FileList.h"

#include "Failure.h"

#include <algorithm>

namespace jopalite {

void FileList::Append(const QString& path) {
    const int row = Count();
    beginInsertRows(QModelIndex(), row, row);
    rows_.push_back(path);
    endInsertRows();
}

void FileList::checkPosition(int position) const {
    if (position < 1 || position > Count()) {
        throw StepFailure(
            kInvalidProcedureCall,
            QStringLiteral("Index out of bounds: row %1 of %2").arg(position).arg(Count()));
    }
}

void FileList::AppendMany(const QStringList& paths) {
    if (paths.isEmpty()) {
        return;
    }
    const int first = Count();
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(paths.size()) - 1);
    rows_.insert(rows_.end(), paths.cbegin(), paths.cend());
    endInsertRows();
}

QString FileList::Text(int position) const {
    checkPosition(position);
    return rows_[static_cast<size_t>(position - 1)];
}

void FileList::SetText(int position, const QString& path) {
    checkPosition(position);
    rows_[static_cast<size_t>(position - 1)] = path;
    const QModelIndex changed = index(position - 1);
    emit dataChanged(changed, changed, {Qt::DisplayRole});
}

void FileList::Remove(int position) {
    checkPosition(position);
    beginRemoveRows(QModelIndex(), position - 1, position - 1);
    rows_.erase(rows_.begin() + (position - 1));
    endRemoveRows();
}

void FileList::Clear() {
    beginResetModel();
    rows_.clear();
    endResetModel();
}

int FileList::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Count();
}

int FileList::columnCount(const QModelIndex& parent) const {
    return parent.isValid() || !hasColumn_ ? 0 : 1;
}

QVariant FileList::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= Count() || index.column() != 0) {
        return {};
    }
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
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

bool ListContainsText(const FileList& list, const QString& path) {
    for (int position = 1; position <= list.Count(); ++position) {
        if (list.Text(position) == path) {
            return true;
        }
    }
    return false;
}

}  // namespace jopalite
