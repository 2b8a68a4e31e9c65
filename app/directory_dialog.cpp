/*
 * Lets the person choose a directory, and creates the chosen one on request. The tree and the
 * drive box both lead to showDirectory, which keeps tree, file list and name field in step. The
 * field can also be typed in, and its text, not the tree's selection, is the result. The dialog
 * creates nothing itself: its caller runs forceDirectories afterwards.
 */
#include "app/directory_dialog.h"

#include "app/app_texts.h"
#include "common/app_error.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTreeView>

DirectoryDialog::DirectoryDialog(const QString& startText, Confirm confirmCreate, QWidget* parent)
    : QDialog(parent), confirmCreate_(std::move(confirmCreate))
{
    setWindowTitle(AppTexts::dirDialogCaption);
    setWindowModality(Qt::ApplicationModal);

    nameEdit_ = new QLineEdit(this);
    nameEdit_->setObjectName(QStringLiteral("dirName"));
    dirModel_ = new QFileSystemModel(this);
    dirModel_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    dirModel_->setRootPath(QDir::rootPath());
    tree_ = new QTreeView(this);
    tree_->setModel(dirModel_);
    // Column 0 holds the names; size, type and date are hidden.
    for (int column = 1; column < dirModel_->columnCount(); ++column)
        tree_->hideColumn(column);
    tree_->setHeaderHidden(true);

    // Filter and root path belong to the model, so the file list needs one of its own.
    fileModel_ = new QFileSystemModel(this);
    fileModel_->setFilter(QDir::Files | QDir::Hidden | QDir::System);
    files_ = new QListView(this);
    files_->setModel(fileModel_);
    files_->setEnabled(false);

    drives_ = new QComboBox(this);
    for (const QFileInfo& drive : QDir::drives())
        drives_->addItem(drive.absoluteFilePath());

    auto* nameLabel = new QLabel(AppTexts::dirDialogName, this);
    nameLabel->setBuddy(nameEdit_);
    auto* treeLabel = new QLabel(AppTexts::dirDialogTree, this);
    treeLabel->setBuddy(tree_);
    auto* filesLabel = new QLabel(AppTexts::dirDialogFiles, this);
    filesLabel->setBuddy(files_);
    auto* drivesLabel = new QLabel(AppTexts::dirDialogDrives, this);
    drivesLabel->setBuddy(drives_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);

    auto* grid = new QGridLayout(this);
    grid->addWidget(nameLabel, 0, 0, 1, 2);
    grid->addWidget(nameEdit_, 1, 0, 1, 2);
    grid->addWidget(treeLabel, 2, 0);
    grid->addWidget(filesLabel, 2, 1);
    grid->addWidget(tree_, 3, 0);
    grid->addWidget(files_, 3, 1);
    grid->addWidget(drivesLabel, 4, 0, 1, 2);
    grid->addWidget(drives_, 5, 0, 1, 2);
    grid->addWidget(buttons, 6, 0, 1, 2);
    resize(520, 400);

    connect(buttons, &QDialogButtonBox::accepted, this, &DirectoryDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &DirectoryDialog::reject);
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        if (current.isValid())
            showDirectory(dirModel_->filePath(current));
    });
    connect(drives_, &QComboBox::textActivated, this, &DirectoryDialog::showDirectory);
    // The tree fills in the background; bring the chosen directory into view once it has.
    connect(dirModel_, &QFileSystemModel::directoryLoaded, this, [this] {
        if (tree_->currentIndex().isValid())
            tree_->scrollTo(tree_->currentIndex(), QAbstractItemView::PositionAtCenter);
    });

    // Comes last because it uses the widgets and models set up above.
    showDirectory(startDirectory(startText));
}

QString DirectoryDialog::startDirectory(const QString& text)
{
    const QFileInfo info(text);
    // For a directory, isExecutable tells whether it may be entered.
    if (!text.isEmpty() && info.isDir() && info.isExecutable())
        return info.absoluteFilePath();
    return QDir::currentPath();
}

void DirectoryDialog::showDirectory(const QString& dir)
{
    const QModelIndex index = dirModel_->index(dir);
    // Setting the current index emits currentChanged, whose handler calls this method again. The
    // nested call finds the index already current and skips this block, which ends the recursion.
    // A directory the model does not know leaves the tree as it was.
    if (index.isValid() && tree_->currentIndex() != index) {
        tree_->setCurrentIndex(index);
        tree_->scrollTo(index);
    }
    // The view needs an index of its own model, which setRootPath returns; the one from dirModel_
    // would not do.
    files_->setRootIndex(fileModel_->setRootPath(dir));
    nameEdit_->setText(QDir::toNativeSeparators(dir));
}

QString DirectoryDialog::path() const
{
    return nameEdit_->text();
}

void DirectoryDialog::accept()
{
    // The question comes up only when the text names no existing directory, which includes the
    // name of a plain file.
    if (!QFileInfo(path()).isDir() && !confirmCreate_(AppTexts::dirDialogCreateQuestion))
        return;
    QDialog::accept();
}

namespace {

// The part of a path up to and including its last "/"; empty for a bare name.
QString parentPart(const QString& dir)
{
    // "/srv/a" gives "/srv/", and "a" gives "" because lastIndexOf returns -1.
    return dir.left(dir.lastIndexOf(u'/') + 1);
}

bool forceDirectoriesStep(QString dir)
{
    // The recursion gets here too: a missing relative "abc" has the parent "".
    if (dir.isEmpty())
        throw AppError(AppTexts::unableToCreateDirectory);
    // With its slash kept, "/srv/a/" would be its own parent part and count as done below, with
    // nothing created.
    while (dir.size() > 1 && dir.endsWith(u'/'))
        dir.chop(1);
    if (dir.size() < 3 || QFileInfo(dir).isDir() || parentPart(dir) == dir)
        return true;
    // Parents come first: for "/srv/a/b" with only /srv present, the calls go down to "/srv", then
    // "/srv/a" and "/srv/a/b" are made on the way back. A failed parent stops the rest.
    return forceDirectoriesStep(parentPart(dir)) && QDir().mkdir(dir);
}

} // namespace

void forceDirectories(const QString& path)
{
    forceDirectoriesStep(path);
}
