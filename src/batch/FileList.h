// The batch: the ordered rows of source paths that the next run converts, the
// only store of the batch. Positions count from 1, as the handlers use them.
#pragma once

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <vector>

namespace jopalite {

// One row: the full path of a source file, exactly as the adding procedure
// produced it.
using FileEntry = QString;

class FileList : public QAbstractListModel {
    Q_OBJECT

public:
    explicit FileList(QObject* parent = nullptr);

    void Append(const QString& path);
    // Appends several rows at once, in order. Long operations call it often;
    // the view learns of new rows at most a few times a second, since telling
    // it costs a layout of every row it holds.
    void AppendMany(const QStringList& paths);
    // Tells the view of every row appended so far.
    void ShowPending();
    int Count() const { return static_cast<int>(rows_.size()); }
    // The row's path, position 1..Count; raises StepFailure past the end.
    QString Text(int position) const;
    void SetText(int position, const QString& path);
    void Remove(int position);
    void Clear();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;

    // The list starts without a column; start-up gives it its one column.
    void SetColumnCaption(const QString& caption);

private:
    void checkPosition(int position) const;

    std::vector<FileEntry> rows_;
    // Rows the view knows of; the rest are appended but not yet announced.
    int shown_ = 0;
    QElapsedTimer sinceShown_;
    QTimer showTimer_;
    QString caption_;
    bool hasColumn_ = false;
};

// True when some row's text equals the path exactly (case-sensitive).
bool ListContainsText(const FileList& list, const QString& path);

}  // namespace jopalite
