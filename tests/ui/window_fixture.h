#pragma once

// A fresh main window per test, with its service played by a loopback server
// that the program reaches through http_proxy, as a user's proxy would be.

#include "platform/qt/number_box.h"
#include "platform/qt/report_list.h"
#include "platform/qt/shown_text.h"
#include "player/player_host.h"
#include "tests/support/local_server.h"
#include "tests/ui/controls.h"
#include "tests/ui/dialogs.h"
#include "tests/ui/web_view_probe.h"
#include "ui/main_window.h"
#include "ui/startup.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace testsupport {

class WindowFixture {
public:
    /// The window plays through \p player, the process's gateway.
    explicit WindowFixture(player::PlayerHost& player)
        : proxy_(server_) {
        server_.onAnyGet([this](const httplib::Request& req, httplib::Response& res) {
            server_.record(req);
            if (holding_) server_.holdUntilReleased(std::chrono::seconds{60});
            if (handler_) return handler_(req, res);
            const std::lock_guard lock(mutex_);
            for (const auto& [suffix, answer] : answers_) {
                if (req.target.size() >= suffix.size() &&
                    req.target.compare(req.target.size() - suffix.size(), suffix.size(), suffix) ==
                        0) {
                    res.status = answer.status;
                    res.set_content(answer.body, answer.type);
                    return;
                }
            }
            res.status = 404;
        });
        main_ = ui::openMainWindow(player);
        // Without a window manager (Xvfb) a window takes the input focus only
        // once it is on screen.
        if (QTest::qWaitForWindowExposed(main_->window.get())) {
            main_->window->activateWindow();
            active_ = QTest::qWaitForWindowActive(main_->window.get());
        }
    }

    /// The service stops first: no handler runs on while what it uses goes.
    ~WindowFixture() { server_.stop(); }
    WindowFixture(const WindowFixture&) = delete;
    WindowFixture& operator=(const WindowFixture&) = delete;

    /// Whether the window came up active, as a window a person works in is.
    [[nodiscard]] bool active() const { return active_; }

    /// Makes the service hold every answer until server().release().
    void holdAnswers() { holding_ = true; }

    /// Answers every request with \p handler instead; set it before searching.
    void answerWith(httplib::Server::Handler handler) { handler_ = std::move(handler); }

    /// Serves \p body for every request whose target ends with \p suffix
    /// (for a search, "uin=<number>" + the fixed keys: see pageFor()).
    void serve(const std::string& suffix, std::string body, int status = 200,
               std::string type = "text/html") {
        const std::lock_guard lock(mutex_);
        answers_[suffix] = {std::move(body), status, std::move(type)};
    }
    /// Serves \p body as the custom window of \p number.
    void servePage(const std::string& number, std::string body, int status = 200) {
        serve("uin=" + number + "&type=html&t=0.7202088427527454&fupdate=1&g_tk=7046",
              std::move(body), status);
    }

    ui::MainWindow& w() { return *main_; }
    LocalServer& server() { return server_; }

    /// The `uin` values of the searches the service has seen, in order.
    QStringList searchedNumbers() const {
        QStringList numbers;
        for (const auto& target : server_.targets()) {
            const auto at = target.find("?uin=");
            if (at == std::string::npos) continue;
            const auto end = target.find('&', at);
            numbers << QString::fromStdString(target.substr(at + 5, end - at - 5));
        }
        return numbers;
    }

    /// Column \p column of every row of the list.
    QStringList column(int column) const {
        QStringList cells;
        for (int row = 0; row < main_->list->rowCount(); ++row)
            cells << QString::fromStdString(main_->list->readCell(row, column));
        return cells;
    }

    QPoint rowCentre(int row) const {
        QCoreApplication::processEvents(); // the view learns of rows appended just now
        return main_->list->rowRect(row).center();
    }

    /// Double-clicks row \p row of the list, which previews its module.
    void doubleClickRow(int row) {
        QTest::mouseDClick(main_->list->viewport(), Qt::LeftButton, {}, rowCentre(row));
    }

    /// Types \p number into the number box the way a person does: a click into
    /// the box (which empties it when it gains the focus) or, when the box has the
    /// focus already, Ctrl+A to type over what it holds; then the keys.
    void typeNumber(const QString& number) {
        if (main_->numberBox->hasFocus())
            QTest::keyClick(main_->numberBox, Qt::Key_A, Qt::ControlModifier);
        else
            QTest::mouseClick(main_->numberBox, Qt::LeftButton);
        QTest::keyClicks(main_->numberBox, number);
    }

private:
    struct Answer {
        std::string body;
        int status = 200;
        std::string type;
    };
    LocalServer server_;
    ProxyThrough proxy_;
    std::atomic<bool> holding_{false};
    httplib::Server::Handler handler_;
    bool active_ = false;
    std::mutex mutex_;
    std::map<std::string, Answer> answers_;
    std::unique_ptr<ui::MainWindow> main_;
};

/// The main() of a window test: libcurl and the web engine set up as the program
/// sets them up, then the Qt Test run of \p Test.
template <class Test> int runWindowTests(int argc, char** argv) {
    ui::Startup startup(argc, argv);
    Test test(startup);
    return QTest::qExec(&test, argc, argv);
}

} // namespace testsupport
