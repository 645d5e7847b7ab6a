// The about box: the tool's name, the copyright and the release date, with the logo.
#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class about;
}

class AppContext;

class AboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit AboutDlg(AppContext& app, QWidget* parent = nullptr);
    ~AboutDlg() override;

    // Fills the texts in the current language and shows the box, application-modal.
    void show();

    // The rich text of the text label.
    QString aboutText() const;

private:
    AppContext& app;
    std::unique_ptr<Ui::about> ui;
};
