// SPDX-License-Identifier: MIT
// The window under test: a user for its modal dialogs, a fixture per launch, the suite's main.
#pragma once

#include "SimDevice.h"
#include "TempFiles.h"
#include "ui/main.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QFileDialog;
class QMessageBox;

namespace quillmar::test {

struct SeenBox {
    QString caption;
    QString text;
    bool onlyOk;
};

// Plays the user for every modal window that opens: file dialogs are given
// the answers queued for them (cancel when none is left), message boxes are
// recorded and closed with OK on a later tick, so a test can act while one
// is open. Works from inside the modal loops, so no test ever waits on one.
class ModalUser {
public:
    ModalUser();

    // Each answer is retried on later ticks until it reports the dialog
    // closed, or until the dialog closes without it (keys it had sent
    // through the X server).
    std::deque<std::function<bool(QFileDialog&)>> dialogAnswers;
    std::function<void(QMessageBox&)> whileBoxOpen;
    std::vector<SeenBox> boxes;
    std::vector<QStringList> dialogFilters;
    std::vector<QString> dialogOpenedWith;  // the file name each opening offered
    // What the type entry showed at each opening.
    std::vector<QString> dialogTypeShown;
    int cancelledDialogs = 0;

    std::vector<std::string> BoxTexts() const;

private:
    void Tick();

    QTimer timer_;
    QElapsedTimer waiting_;
    bool answering_ = false;  // the dialog closes from an answer, not by itself
    std::vector<QPointer<QWidget>> seenBoxes_;
};

// Types a file's path into the dialog, as a user would, and once the
// dialog shows it selected (it lists directories in the background), Open.
std::function<bool(QFileDialog&)> Choose(const std::string& path);

inline std::string Text(const QString& s)
{
    return s.toStdString();
}

// A fresh launch of the window for each test, shown, with the simulated
// device and the images a test asks for.
class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override;

    void BrowseFlash(const std::string& path);
    void BrowseEeprom(const std::string& path);
    std::string Image(const std::string& name, const std::vector<std::uint8_t>& bytes);
    SimDevice& StartSim(std::vector<std::string> options = {});
    std::vector<std::uint8_t> Received();

    TempDir files;
    ModalUser user;
    std::unique_ptr<TForm_main> form;
    std::unique_ptr<SimDevice> sim;
};

// The test program's main: the application object, with HOME and the XDG
// directories in a temporary directory, so nothing the window or Qt writes
// reaches the real home.
int RunWindowTests(int argc, char** argv);

}  // namespace quillmar::test
