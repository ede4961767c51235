#include "platform/qt/QtPrompts.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>

namespace jopalite {

namespace {

// The texts keep their carriage returns; a box shows each CR, CR LF or LF as one break.
QString ForDisplay(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// Turns "Description|pattern;pattern|..." into Qt name filters. Patterns match
// in any letter case, so each letter becomes a bracket of both cases; the
// details are hidden so the description reads as given.
QStringList ToNameFilters(const QString& filter) {
    QStringList result;
    const QStringList parts = filter.split(QLatin1Char('|'));
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString& pattern : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            QString anyCase;
            for (const QChar c : pattern) {
                if (c.isLetter() && c.toLower() != c.toUpper()) {
                    anyCase += QLatin1Char('[') + c.toLower() + c.toUpper() + QLatin1Char(']');
                } else {
                    anyCase += c;
                }
            }
            patterns << anyCase;
        }
        result << parts[i] + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                      QLatin1Char(')');
    }
    return result;
}

// What the folder dialog does once it has opened: the start folder is
// selected, shown in its parent folder. An empty or missing start folder
// leaves the dialog where the platform opens it.
void BrowseCallback(QFileDialog& dialog, const QString& startFolder) {
    const QFileInfo start(startFolder);
    if (!startFolder.isEmpty() && start.isDir()) {
        dialog.setDirectory(start.isRoot() ? start.absoluteFilePath()
                                           : start.absoluteDir().absolutePath());
        dialog.selectFile(start.absoluteFilePath());
    }
}

}  // namespace

QWidget* QtPrompts::parent() const {
    QWidget* owner = owner_.data();
    if (owner == nullptr || !owner->isVisible()) {
        return nullptr;
    }
    return owner;
}

void QtPrompts::message(const QString& text, const QString& title, Icon icon) {
    QMessageBox box(icon == Icon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon, title,
                    ForDisplay(text), QMessageBox::Ok, parent());
    box.exec();
}

bool QtPrompts::askYesNo(const QString& text, const QString& title) {
    QMessageBox box(QMessageBox::NoIcon, title, ForDisplay(text),
                    QMessageBox::Yes | QMessageBox::No, parent());
    return box.exec() == QMessageBox::Yes;
}

QString QtPrompts::input(const QString& prompt, const QString& title,
                         const QString& defaultAnswer) {
    bool ok = false;
    const QString answer = QInputDialog::getText(parent(), title, ForDisplay(prompt),
                                                 QLineEdit::Normal, defaultAnswer, &ok);
    return ok ? answer : QString();
}

QStringList QtPrompts::openFiles(const QString& title, const QString& filter) {
    QFileDialog dialog(parent(), title);
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    const QStringList filters = ToNameFilters(filter);
    dialog.setNameFilters(filters);
    if (!filters.isEmpty()) {
        dialog.selectNameFilter(filters.first());
    }
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    return dialog.selectedFiles();
}

QString QtPrompts::pickFolder(const QString& prompt, const QString& startFolder) {
    QFileDialog dialog(parent(), prompt);
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::ShowDirsOnly);
    dialog.setFileMode(QFileDialog::Directory);
    BrowseCallback(dialog, startFolder);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    QString chosen = QDir::cleanPath(dialog.selectedFiles().first());
    while (chosen.size() > 1 && chosen.endsWith(QLatin1Char('/'))) {
        chosen.chop(1);
    }
    return chosen;
}

}  // namespace jopalite
