#pragma once
// The objects one connection makes reachable on the bus (internal to the runtime). An object is
// exported when a reference to it first leaves the process over the connection: it gets an
// object path, and its interfaces (every registered interface it answers) are asked for once.
// The table counts, per peer, the references that peer holds, and the grants a holder made for
// another peer (the object is kept for a reference in transit until its receiver gives the grant
// back); an object without either (and not pinned, like a registered class object) leaves the
// table and is released.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/com/interface_info.h"

namespace qlx::com {

struct ExportedObject {
  std::string path;
  ComPtr<IUnknown> identity;
  // Each interface the object answers, with the pointer it answered.
  std::vector<std::pair<const InterfaceInfo*, ComPtr<IUnknown>>> interfaces;
  std::map<std::string, uint32_t> peer_refs;
  // By (beneficiary, granter).
  std::map<std::pair<std::string, std::string>, uint32_t> grants;
  uint32_t pins = 0;

  IUnknown* interface_pointer(const InterfaceInfo* info) const;
  bool implements(REFIID iid) const;
  // The identifiers of its interfaces as they travel in a reference (16 bytes each).
  std::string iid_bytes;
};

using ExportList = std::vector<std::shared_ptr<ExportedObject>>;

// The path an object gets when exported (a fixed one set by set_object_path, else a fresh one).
std::string object_path_for(IUnknown* identity);

class ExportTable {
 public:
  // The export of `identity` (an object's IUnknown), made when missing.
  HRESULT export_object(IUnknown* identity, std::shared_ptr<ExportedObject>* out);
  std::shared_ptr<ExportedObject> find(std::string_view path);
  std::shared_ptr<ExportedObject> find(IUnknown* identity);

  // Adding answers false (and changes nothing) when the count would overflow.
  bool add_refs(ExportedObject& object, const std::string& peer, uint32_t count);
  // Drops up to `count` of the peer's references; what left the table goes into `released`
  // (to be destroyed outside every lock).
  void release_refs(std::string_view path, const std::string& peer, uint32_t count,
                    ExportList* released);
  bool add_grant(ExportedObject& object, const std::string& beneficiary, const std::string& granter,
                 uint32_t count);
  // Whether `peer` holds a reference to the object.
  bool holds(const ExportedObject& object, const std::string& peer);
  // Whether `peer` holds a reference to any object, or was granted one.
  bool involves(const std::string& peer);
  // Drops up to `count` of what `granter` granted `beneficiary` (nothing when it granted none).
  void release_grant(std::string_view path, const std::string& beneficiary,
                     const std::string& granter, uint32_t count, ExportList* released);
  void pin(ExportedObject& object);
  void unpin(std::string_view path, ExportList* released);
  // Drops the peer's references and the grants made for it; answers whether it held any
  // reference.
  bool drop_peer(const std::string& peer, ExportList* released);
  // Removes the export of `identity` with every count and grant it had; answers whether there
  // was one.
  bool withdraw(IUnknown* identity, ExportList* released);
  void drop_all(ExportList* released);
  size_t size();
  // Names of the path components directly below `path` that lead to exported objects.
  std::vector<std::string> child_nodes(std::string_view path);

 private:
  void remove_if_unused(const std::shared_ptr<ExportedObject>& object, ExportList* released);

  std::mutex mutex_;
  std::unordered_map<IUnknown*, std::shared_ptr<ExportedObject>> by_identity_;
  std::map<std::string, std::shared_ptr<ExportedObject>, std::less<>> by_path_;
};

}  // namespace qlx::com
