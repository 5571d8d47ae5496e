#pragma once

// The wait window of a database copy (components/wait_window.h) as a Qt
// dialog: caption "Please Wait...", always on top and centred, a centred
// message, a progress bar 0-100 and the buttons "Abort" and "Background
// Mode", with the hourglass cursor. It appears only after a delay (500 ms)
// and only if the copy has not passed 50 percent by then; while shown it
// disables the application's other windows, which it enables again (and
// activates the window that was active) when hidden. "Background Mode"
// hides it and minimises the application; when the application becomes
// active again the window comes back with the same message.

#include <QDialog>
#include <QPointer>

#include <memory>
#include <string>

#include "components/wait_window.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace orb {

class TfrmWait final : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmWait(int delay_ms = 500);
  ~TfrmWait() override;

  void Start(const std::string& message);
  void SetProgress(double percent);
  bool Aborted() const { return FAborted; }
  bool InBackground() const { return FBackground; }
  QPushButton* AbortButton() const { return FAbort; }
  QPushButton* BackgroundButton() const { return FBackgroundButton; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void OnTimer();
  void OnBackground();
  void OnApplicationState(Qt::ApplicationState state);

  QLabel* FMessage = nullptr;
  QProgressBar* FBar = nullptr;
  QPushButton* FAbort = nullptr;
  QPushButton* FBackgroundButton = nullptr;
  QTimer* FTimer = nullptr;
  double FPercent = 0;
  bool FAborted = false;
  bool FBackground = false;
  bool FCursorSet = false;
  QPointer<QWidget> FPreviousActive;
};

// The window behind the components' wait-window interface.
class TORBQtWaitWindow final : public TORBWaitWindow {
 public:
  explicit TORBQtWaitWindow(int delay_ms = 500) : FForm(std::make_unique<TfrmWait>(delay_ms)) {}
  void Start(const std::string& message) override { FForm->Start(message); }
  bool Progress(double percent) override;
  void Finish() override;
  TfrmWait& Form() { return *FForm; }

 private:
  std::unique_ptr<TfrmWait> FForm;
};

// Makes database components show the Qt wait window; call once the
// application object exists.
void InstallQtWaitWindow();

}  // namespace orb
