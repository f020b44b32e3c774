#pragma once
// The server's main window as the server object sees it. The server program's window
// implements it; the server object asks it to close (Quit) and shows, hides and asks after it
// (Visible). Called on the server's main thread.
class IServerWindow {
 public:
  virtual ~IServerWindow() = default;
  // Posts the window a request to close, after which it asks CInterfaces::CanShutdown. False
  // when the request could not be posted.
  virtual bool PostClose() = 0;
  // Shows the window at its normal size and position, or hides it.
  virtual void Show(bool show) = 0;
  virtual bool IsVisible() const = 0;
};
