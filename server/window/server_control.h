#pragma once
// What the main window asks of and does to the running server: whether it may shut down, the
// driver's run state (Start, Stop), the FileSaveOnHMXExit flag and the default configuration
// folder. InterfacesControl serves it from the server object; tests use a fake. Main thread.
#include <string>

class CInterfaces;

namespace qlx::server::window {

class ServerControl {
 public:
  virtual ~ServerControl() = default;
  // CInterfaces::CanShutdown: not started by COM and no NIO or poll-stub attachment counted.
  virtual bool CanShutdown() const = 0;
  virtual bool Running() const = 0;
  // The automation object's Start and Stop (which log what they did).
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual bool SaveOnHmxExit() const = 0;
  virtual void SetSaveOnHmxExit(bool save) = 0;
  // DefaultConfigFilePath, ending with "/".
  virtual std::string DefaultConfigFilePath() const = 0;
};

// The server object behind the window (not owned; it outlives the window). While it has no
// automation object the driver counts as stopped and the commands do nothing.
class InterfacesControl final : public ServerControl {
 public:
  explicit InterfacesControl(CInterfaces& interfaces) : interfaces_(interfaces) {}
  bool CanShutdown() const override;
  bool Running() const override;
  void Start() override;
  void Stop() override;
  bool SaveOnHmxExit() const override;
  void SetSaveOnHmxExit(bool save) override;
  std::string DefaultConfigFilePath() const override;

 private:
  CInterfaces& interfaces_;
};

}  // namespace qlx::server::window
