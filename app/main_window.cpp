#include "app/main_window.h"

#include "app/app_state.h"
#include "app/app_texts.h"
#include "app/config_list_model.h"
#include "app/directory_dialog.h"
#include "app/message_boxes.h"
#include "commands/settings_file.h"
#include "common/app_error.h"
#include "common/user_interface.h"
#include "common/whole_number.h"
#include "ui_main_window.h"
#include "web_configurator/web_server.h"

#include <QCloseEvent>
#include <QDir>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScopedValueRollback>
#include <cstdio>
#include <utility>

MainWindow::MainWindow(AppState& state, UserInterface& ui, WindowServices services, QWidget* parent)
    : QWidget(parent), form_(std::make_unique<Ui::MainWindow>()), listModel_(new ConfigListModel(this)), state_(state),
      ui_(ui), store_(services.store), controllerClient_(services.controllerClient), webServer_(services.webServer),
      commands_(store_, ui, *this), controllerCommands_(store_, ui, *this, controllerClient_)
{
    form_->setupUi(this);
    useFontInBoxes(font());
    form_->LBConfigs->setModel(listModel_);
    form_->LBConfigs->setBatchSize(1000);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(734, 462);
    move(325, 99);

    QPalette statusPalette = form_->LConfigFileFound->palette();
    statusPalette.setColor(QPalette::WindowText, QColor(255, 0, 0));
    form_->LConfigFileFound->setPalette(statusPalette);

    store_.settings().setConfigsDir(form_->EConfigsDir->text());
    store_.settings().setMakeBackups(form_->ChMakeBackups->isChecked());
    state_.setSelectedConfigName(QString());
    // A configuration stored from the browser may be the selected one: its status is read again.
    store_.setChangeListener([&state = state_] { state.requestStatusRefresh(); });

    // A selection changed from code raises no click: the code runs the handler itself.
    connect(form_->LBConfigs->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!selectingFromCode_)
            LBConfigsClick();
    });
    connect(form_->BReloadConfigs, &QPushButton::clicked, this, &MainWindow::BReloadConfigsClick);
    connect(form_->EConfigsDir, &QLineEdit::textChanged, this,
            [this](const QString& text) { store_.settings().setConfigsDir(text); });
    // The handler runs on every change of the box, by a click or from code.
    connect(form_->ChStartWebServer, &QCheckBox::toggled, this, &MainWindow::ChStartWebServerClick);
    connect(form_->ChMakeBackups, &QCheckBox::toggled, this, [this](bool on) { store_.settings().setMakeBackups(on); });
    connect(
        &state_, &AppState::statusRefreshRequested, this,
        [this] {
            state_.statusRefreshTaken();
            guarded([this] { updateSelectedConfigFileStatus(); });
        },
        Qt::QueuedConnection);
    form_->EConfigsDir->installEventFilter(this);
    form_->LBConfigs->installEventFilter(this);

    const auto wire = [this](QPushButton* button, auto& commands, auto command) {
        connect(button, &QPushButton::clicked, this,
                [this, &commands, command] { guarded([&commands, command] { (commands.*command)(); }); });
    };
    wire(form_->BAddConfig, commands_, &ConfigCommands::BAddConfigClick);
    wire(form_->BRenameConfig, commands_, &ConfigCommands::BRenameConfigClick);
    wire(form_->BRemoveConfig, commands_, &ConfigCommands::BRemoveConfigClick);
    wire(form_->BEditConfig, commands_, &ConfigCommands::BEditConfigClick);
    wire(form_->BEditConfigManually, commands_, &ConfigCommands::BEditConfigManuallyClick);
    wire(form_->BCheckVektan, controllerCommands_, &ControllerCommands::BCheckVektanClick);
    wire(form_->BFetchConfigVektan, controllerCommands_, &ControllerCommands::BFetchConfigVektanClick);
    wire(form_->BSendConfigVektan, controllerCommands_, &ControllerCommands::BSendConfigVektanClick);
}

MainWindow::~MainWindow() = default;

void MainWindow::ChStartWebServerClick()
{
    guarded([this] {
        if (form_->ChStartWebServer->isChecked())
            startWebServer();
        else
            stopWebServer();
    });
}

void MainWindow::startWebServer()
{
    const QString portText = form_->EWebPort->text();
    const std::optional<int> port = parseWholeNumber(QStringView(portText));
    if (!port || *port < 1 || *port > 65535) {
        stopWebServer();
        ui_.showErrorMessage(AppTexts::webPortInvalid);
        return;
    }
    const Result<void> started = webServer_.start(quint16(*port));
    if (!started) {
        stopWebServer();
        ui_.showErrorMessage(AppTexts::webServerStartFailed + portText + AppTexts::webServerPortTaken +
                             started.error());
        return;
    }
    form_->BEditConfig->setEnabled(true);
}

void MainWindow::stopWebServer()
{
    webServer_.stop();
    form_->ChStartWebServer->setChecked(false); // runs the handler again when it was checked
    form_->BEditConfig->setEnabled(false);
}

bool MainWindow::guarded(const std::function<void()>& handler)
{
    return runGuarded(ui_, handler);
}

void MainWindow::FormCreate()
{
    guarded([this] {
        loadSettings();
        // Temporary files of saves that an earlier run was stopped in the middle of: removed
        // once the window is on the screen, so that they never hold it up.
        leftoversPending_ = true;
        reloadConfigsList();
    });
}

namespace {
// A settings value, or the end of the whole start-up handler with the reason in the
// application error box.
template <typename T> T readOrFail(Result<T> value)
{
    if (!value)
        throw AppError(value.error());
    return std::move(value).value();
}
} // namespace

void MainWindow::loadSettings()
{
    {
        SettingsReader key;
        if (key.open(settingsFilePath())) {
            // Each value goes into its control as soon as it is read; a value that cannot
            // be read ends the load there.
            form_->EConfigsDir->setText(readOrFail(key.readString(QStringLiteral("ConfigsDir"))));
            form_->EWebPort->setText(readOrFail(key.readString(QStringLiteral("WebPort"))));
            form_->ChMakeBackups->setChecked(readOrFail(key.readBool(QStringLiteral("MakeBackups"))));
            form_->ChStartWebServer->setChecked(readOrFail(key.readBool(QStringLiteral("StartWebServer"))));
        }
    }
    if (form_->EConfigsDir->text().isEmpty())
        form_->EConfigsDir->setText(defaultConfigsDir());
    if (form_->ChStartWebServer->isChecked())
        startWebServer();
}

void MainWindow::saveSettings()
{
    SettingsWriter key;
    key.setString(QStringLiteral("ConfigsDir"), form_->EConfigsDir->text());
    key.setString(QStringLiteral("WebPort"), form_->EWebPort->text());
    key.setBool(QStringLiteral("MakeBackups"), form_->ChMakeBackups->isChecked());
    key.setBool(QStringLiteral("StartWebServer"), form_->ChStartWebServer->isChecked());
    key.commit(settingsFilePath());
}

void MainWindow::endOnSignal()
{
    if (endRequested_)
        return;
    endRequested_ = true;
    ui_.dismissAll();
    // Every event loop ends, a box's as well as the main one; before the main loop has begun
    // (a box during start-up), main sees endRequested() and does not begin it.
    QCoreApplication::exit(0);
}

void MainWindow::storeSettingsAtEnd()
{
    try {
        saveSettings();
    } catch (const AppError& e) {
        std::fprintf(stderr, "%s\n", qPrintable(applicationErrorText(e.message())));
        std::fflush(stderr);
    }
}

void MainWindow::LBConfigsClick()
{
    guarded([this] {
        const int index = selectedListIndex();
        if (index == lastSelectedIndex_)
            return;
        if (index == -1) {
            lastSelectedIndex_ = -1;
            selectedConfigName_.clear();
            state_.setSelectedConfigName(selectedConfigName_);
            form_->GConfigEdit->hide();
            form_->GVektan->hide();
            return;
        }
        lastSelectedIndex_ = index;
        selectedConfigName_ = listEntry(index);
        state_.setSelectedConfigName(selectedConfigName_);
        form_->GConfigEdit->show();
        form_->GVektan->show();
        updateSelectedConfigFileStatus();
    });
}

int MainWindow::selectedListIndex() const
{
    const QModelIndexList selected = form_->LBConfigs->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? -1 : selected.first().row();
}

QString MainWindow::listEntry(int index) const
{
    return listModel_->names().at(index).toString();
}

std::optional<QString> MainWindow::currentListEntry() const
{
    const int index = selectedListIndex();
    if (index < 0)
        return std::nullopt;
    return listEntry(index);
}

QString MainWindow::webPortText() const
{
    return form_->EWebPort->text();
}

QString MainWindow::controllerAddressText() const
{
    return form_->EVektanAddr->text();
}

QString MainWindow::controllerPortText() const
{
    return form_->EVektanPort->text();
}

void MainWindow::setListSelection(int index)
{
    // The list itself still hears of the change, so it repaints the rows concerned.
    const QScopedValueRollback fromCode(selectingFromCode_, true);
    QItemSelectionModel* selection = form_->LBConfigs->selectionModel();
    if (index >= 0 && index < listModel_->rowCount()) {
        layOutListWhole();
        const QModelIndex row = listModel_->index(index, 0);
        selection->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect);
        // An entry chosen by a command (add, rename) is shown, wherever it is in a long list.
        form_->LBConfigs->scrollTo(row);
    } else {
        selection->setCurrentIndex(QModelIndex(), QItemSelectionModel::Clear);
    }
}

void MainWindow::layOutListWhole()
{
    // An entry chosen from code is scrolled to at once, wherever it is in the list.
    QListView* list = form_->LBConfigs;
    if (list->layoutMode() == QListView::SinglePass)
        return;
    list->setLayoutMode(QListView::SinglePass);
    list->doItemsLayout();
}

void MainWindow::reloadConfigsList()
{
    ConfigNameListing* const startUpListing = std::exchange(startUpListing_, nullptr);
    ConfigNameList names = startUpListing && startUpListing->dirPath() == store_.configsDirPath()
                               ? startUpListing->take()
                               : store_.configNameList();
    // A list filled while the window is not shown (at start-up) is laid out a thousand rows at
    // a time, so that the window shows before a long list has been laid out to its end; the
    // rest follows while the event loop runs. A thousand rows already shrink the scroll bar's
    // handle to its least length, so nothing on the screen changes meanwhile.
    form_->LBConfigs->setLayoutMode(isVisible() ? QListView::SinglePass : QListView::Batched);
    {
        const QScopedValueRollback fromCode(selectingFromCode_, true);
        listModel_->setNames(std::move(names));
    }
    setListSelection(-1);
    LBConfigsClick();
}

void MainWindow::selectConfigInList(const QString& name)
{
    const int index = int(listModel_->names().indexOf(name));
    if (index >= 0) {
        setListSelection(index);
        LBConfigsClick();
    }
}

void MainWindow::selectConfigInListByIndex(int index)
{
    setListSelection(index);
    LBConfigsClick();
}

void MainWindow::updateSelectedConfigFileStatus()
{
    const QString& name = selectedConfigName_;
    QString tail;
    QColor colour;
    switch (store_.configFileStatus(name)) {
    case ConfigFileStatus::NotFound:
        tail = AppTexts::statusNotFound;
        colour = QColor(255, 0, 0);
        break;
    case ConfigFileStatus::Empty:
        tail = AppTexts::statusEmpty;
        colour = QColor(128, 128, 0);
        break;
    case ConfigFileStatus::Found:
        tail = AppTexts::statusFound;
        colour = QColor(0, 128, 0);
        break;
    }
    QLabel* label = form_->LConfigFileFound;
    label->setText(AppTexts::statusPrefix + name + tail);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

void MainWindow::BReloadConfigsClick()
{
    guarded([this] { reloadConfigsList(); });
}

void MainWindow::EConfigsDirClick()
{
    guarded([this] {
        const std::optional<QString> chosen = ui_.chooseDirectory(form_->EConfigsDir->text());
        if (!chosen)
            return;
        forceDirectories(*chosen);
        form_->EConfigsDir->setText(*chosen);
    });
}

void MainWindow::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (!leftoversPending_)
        return;
    leftoversPending_ = false;
    // Queued: it runs after this paint has gone to the screen.
    QMetaObject::invokeMethod(
        this, [this] { guarded([this] { store_.removeLeftoverTempFiles(); }); }, Qt::QueuedConnection);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // A failed save keeps the window open; every further close tries again.
    if (guarded([this] { saveSettings(); }))
        event->accept();
    else
        event->ignore();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == form_->EConfigsDir && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        EConfigsDirClick();
        return false;
    }
    // Delete in the list removes, whatever modifiers are held; the key still reaches the list.
    if (watched == form_->LBConfigs && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        guarded([this] { commands_.BRemoveConfigClick(); });
        return false;
    }
    return QWidget::eventFilter(watched, event);
}
