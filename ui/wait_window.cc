/*
 * A Qt dialog that reports the progress of a long task, shown only when the task runs long. Start
 * sets the message, resets the bar and abort flag, and arms a single-shot timer. OnTimer shows the
 * window only if progress is still at or below 50 percent. Progress updates the bar, runs pending
 * events and returns false once Abort was clicked. Background Mode hides the dialog until the
 * application becomes active again.
 */
#include "ui/wait_window.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace orb {

TfrmWait::TfrmWait(int delay_ms) {
  setWindowTitle(QStringLiteral("Please Wait..."));
  setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
  setWindowModality(Qt::ApplicationModal);
  auto* layout = new QVBoxLayout(this);
  FMessage = new QLabel(this);
  FMessage->setAlignment(Qt::AlignCenter);
  layout->addWidget(FMessage);
  FBar = new QProgressBar(this);
  FBar->setRange(0, 100);
  layout->addWidget(FBar);
  auto* buttons = new QHBoxLayout;
  FAbort = new QPushButton(QStringLiteral("Abort"), this);
  FBackgroundButton = new QPushButton(QStringLiteral("Background Mode"), this);
  buttons->addWidget(FAbort);
  buttons->addWidget(FBackgroundButton);
  layout->addLayout(buttons);
  // Abort only sets a flag. The caller learns of it on its next Progress call, after processEvents
  // has delivered the click.
  connect(FAbort, &QPushButton::clicked, this, [this] { FAborted = true; });
  connect(FBackgroundButton, &QPushButton::clicked, this, [this] { OnBackground(); });
  FTimer = new QTimer(this);
  FTimer->setSingleShot(true);
  FTimer->setInterval(delay_ms);
  connect(FTimer, &QTimer::timeout, this, [this] { OnTimer(); });
  connect(qApp, &QGuiApplication::applicationStateChanged, this,
          [this](Qt::ApplicationState state) { OnApplicationState(state); });
}

TfrmWait::~TfrmWait() {
  // Start pushes the override cursor at most once per form, so one restore balances it.
  if (FCursorSet) QApplication::restoreOverrideCursor();
}

void TfrmWait::Start(const std::string& message) {
  FMessage->setText(QString::fromStdString(message));
  FBar->setValue(0);
  FPercent = 0;
  FAborted = false;
  // Repeated Start calls must not stack override cursors, since each push needs its own restore.
  if (!FCursorSet) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    FCursorSet = true;
  }
  // Nothing is shown yet; OnTimer decides after delay_ms. Restarting the timer also restarts the
  // delay.
  FTimer->start();
}

void TfrmWait::SetProgress(double percent) {
  FPercent = percent;
  // The fraction is truncated, so 42.7 shows as 42.
  FBar->setValue(static_cast<int>(percent));
}

void TfrmWait::OnTimer() {
  // A copy that is past half way by now ends soon: no window.
  if (FPercent > 50 || FBackground) return;
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    adjustSize();
    // adjustSize first sizes rect() to the layout. Subtracting that rect's centre places the
    // dialog's middle on the middle of the screen's free area.
    move(screen->availableGeometry().center() - rect().center());
  }
  show();
}

void TfrmWait::OnBackground() {
  FBackground = true;
  hide();
  // The dialog is already hidden, so only the other visible top-level windows are minimised.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w != this && w->isVisible()) w->showMinimized();
  }
}

void TfrmWait::OnApplicationState(Qt::ApplicationState state) {
  if (state == Qt::ApplicationActive && FBackground) {
    FBackground = false;
    show();
  }
}

void TfrmWait::showEvent(QShowEvent* event) {
  // QPointer turns null if that window is destroyed before hideEvent uses it.
  FPreviousActive = QApplication::activeWindow();
  QDialog::showEvent(event);
}

void TfrmWait::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  // Skipped in Background Mode so that hiding does not reactivate a window being minimised.
  if (FPreviousActive && FPreviousActive != this && !FBackground) FPreviousActive->activateWindow();
}

bool TORBQtWaitWindow::Progress(double percent) {
  FForm->SetProgress(percent);
  // Without this, clicks, the delay timer and repaints would wait until the caller's loop returns.
  QCoreApplication::processEvents();
  return !FForm->Aborted();
}

void TORBQtWaitWindow::Finish() { FForm->hide(); }

void InstallQtWaitWindow() {
  // Each factory call builds a fresh window with the default 500 ms delay.
  SetWaitWindowFactory([] { return std::make_unique<TORBQtWaitWindow>(); });
}

}  // namespace orb
