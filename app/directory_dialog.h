#pragma once

#include <QDialog>
#include <functional>

class QComboBox;
class QFileSystemModel;
class QLineEdit;
class QListView;
class QTreeView;

// Our directory chooser: a path field that follows a directory tree, a drive selector and a
// greyed list of the chosen directory's files. OK with a directory that does not exist asks
// `confirmCreate` first; No returns to the dialog. Never changes the current directory.
class DirectoryDialog final : public QDialog {
    Q_OBJECT
public:
    using Confirm = std::function<bool(const QString& question)>;

    DirectoryDialog(const QString& startText, Confirm confirmCreate, QWidget* parent = nullptr);

    QString path() const;
    QLineEdit* nameEdit() const { return nameEdit_; }
    void accept() override;

    // Where the dialog opens for the field's text: that directory when it can be entered,
    // else the current directory.
    static QString startDirectory(const QString& text);

private:
    void showDirectory(const QString& dir);

    Confirm confirmCreate_;
    QLineEdit* nameEdit_;
    QTreeView* tree_;
    QComboBox* drives_;
    QListView* files_;
    QFileSystemModel* dirModel_;
    QFileSystemModel* fileModel_;
};

// Creates an accepted directory with its missing parents. An empty path, or a relative
// path that starts with a missing name of three or more characters, fails with
// "Unable to create directory"; paths shorter than three characters are taken as they
// are; other failures are silent.
void forceDirectories(const QString& path);
