#pragma once

#include "app/main_window.h"
#include "config_store/app_state.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/store_fixture.h"
#include "ui_main_window.h"

// A main window over a temporary configurations directory, driven by a scripted UI.
struct WindowFixture : StoreFixture {
    ScriptedUi ui;
    MainWindow window{state, ui};

    WindowFixture()
    {
        window.form().EConfigsDir->setText(tmp.path());
    }
    Ui::MainWindow& form() { return window.form(); }
    QStringList listed()
    {
        QStringList names;
        const QAbstractItemModel* model = form().LBConfigs->model();
        for (int i = 0; i < model->rowCount(); ++i)
            names << model->index(i, 0).data().toString();
        return names;
    }
    // Selects a row as a person would, through the list's own selection.
    void clickRow(int row)
    {
        QListView* list = form().LBConfigs;
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    }
};
