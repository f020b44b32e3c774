#pragma once
// The configuration document as the server object sees it. The server program's document
// implements it (and grows the file commands); the server object only asks and sets whether the
// configuration differs from its file. Called on the server's main thread.
class IServerDocument {
 public:
  virtual ~IServerDocument() = default;
  // True when the configuration was changed since it was last loaded or saved.
  virtual bool IsModified() const = 0;
  virtual void SetModified(bool modified) = 0;
};
