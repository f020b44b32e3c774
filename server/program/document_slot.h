#pragma once
// The document as the server object sees it, before the document exists: the server object is
// made first (the document opens its configuration into it) but is handed the document at its
// making. The slot passes every call to the document once it is set; until then it keeps no
// modified flag and refuses the file commands.
#include <cstdint>
#include <string>

#include "server/automation/server_document.h"

namespace qlx::server {

class DocumentSlot final : public IServerDocument {
 public:
  void Set(IServerDocument* document) { document_ = document; }

  bool IsModified() const override { return document_ && document_->IsModified(); }
  void SetModified(bool modified) override {
    if (document_) document_->SetModified(modified);
  }
  bool New() override { return document_ && document_->New(); }
  bool Save(const std::string& path) override { return document_ && document_->Save(path); }
  bool Open(const std::string& path) override { return document_ && document_->Open(path); }
  uint32_t LastError() const override {
    return document_ ? document_->LastError() : IServerDocument::LastError();
  }

 private:
  IServerDocument* document_ = nullptr;
};

}  // namespace qlx::server
