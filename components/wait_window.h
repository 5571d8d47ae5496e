#pragma once

// The window a database component shows while it copies a database
// (compact, repair, password and settings changes) when no progress event
// is assigned and it is not in silent mode. The window system's layer
// installs the factory; without one nothing is shown.

#include <functional>
#include <memory>
#include <string>

namespace orb {

class TORBWaitWindow {
 public:
  virtual ~TORBWaitWindow() = default;
  // Shows `message` ("Compacting Database...", ...) with the progress at 0.
  virtual void Start(const std::string& message) = 0;
  // The progress in percent; lets the host process pending messages.
  // False once the user asked to abort.
  virtual bool Progress(double percent) = 0;
  // Closes the window.
  virtual void Finish() = 0;
};

using TORBWaitWindowFactory = std::function<std::unique_ptr<TORBWaitWindow>()>;

// Installs the factory (an empty function removes it).
void SetWaitWindowFactory(TORBWaitWindowFactory factory);
const TORBWaitWindowFactory& WaitWindowFactory();

}  // namespace orb
