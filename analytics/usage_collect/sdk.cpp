/*
 * Turns tracking calls into JSON records and feeds them to the record store of a single global
 * instance. Init creates the instance once and seeds the track id generator; every later call
 * reads the instance pointer and is ignored when none exists. BuildRecord checks names, ids and
 * the two special properties, merges super properties for track types, lifts "$time" and
 * "$project" out of the properties and serializes the record with a fresh "_track_id". Shutdown
 * detaches the instance, persists its queue to the staging file and deletes it.
 */
#include "sdk.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <random>

#include "diagnostic.h"
#include "record_store.h"

namespace usage_collect {

namespace {

int64_t NowMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Any generator with rand()'s ranges will do; this one is safe to share
// between threads.
class TrackIdSource {
 public:
  void Seed(uint32_t seed) {
    std::lock_guard<std::mutex> guard(lock_);
    engine_.seed(seed);
  }
  int Next(int modulus) {
    std::lock_guard<std::mutex> guard(lock_);
    // The result lies in 0 to modulus minus 1.
    return static_cast<int>(engine_() % 0x7FFFFFFF) % modulus;
  }

 private:
  std::mutex lock_;
  // Seeded with 1 until Init reseeds it from the clock.
  std::mt19937 engine_{1};
};
TrackIdSource g_track_ids;

int64_t NextTrackId() {
  // The digit groups are 0 to 98 and 0 to 998; adding the modulus and reducing again keeps them
  // non-negative.
  const int two = (g_track_ids.Next(99) + 100) % 100;
  const int three = (g_track_ids.Next(999) + 1000) % 1000;
  const int four = static_cast<int>(NowMilliseconds() % 10000);
  // The groups fill fixed decimal places: 12, 345 and a clock remainder of 6789 give 123456789.
  return static_cast<int64_t>(two) * 10000000 + static_cast<int64_t>(three) * 10000 + four;
}

bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

ObjectNode LibObject() {
  ObjectNode lib;
  lib.Set("$lib", ValueNode::FromString("cpp"));
  lib.Set("$lib_method", ValueNode::FromString("code"));
  lib.Set("$lib_version", ValueNode::FromString("0.9"));
  return lib;
}

class Instance {
 public:
  Instance(const std::string& staging_path, const std::string& server_url,
           const std::string& distinct_id, bool is_login_id)
      : distinct_id_(distinct_id), is_login_id_(is_login_id), store_(staging_path, server_url) {
    super_properties_.SetString("$lib", "cpp");
    super_properties_.SetString("$lib_version", "0.9");
  }

  void Add(const std::string& type, const std::string& event, const PropertiesNode& properties,
           const std::string& distinct_id, const std::string& original_id) {
    std::string record;
    // A record that fails validation is dropped here, after BuildRecord reported why.
    if (BuildRecord(type, event, properties, &super_properties_, distinct_id, original_id,
                    is_login_id_.load(), record))
      store_.Add(std::move(record));
  }

  std::string distinct_id() {
    std::lock_guard<std::mutex> guard(id_lock_);
    return distinct_id_;
  }
  // Id and flag change together, so records built afterwards carry the login id and
  // "$is_login_id".
  void SignUp(const std::string& login_id) {
    std::lock_guard<std::mutex> guard(id_lock_);
    distinct_id_ = login_id;
    is_login_id_ = true;
  }

  PropertiesNode& super_properties() { return super_properties_; }
  RecordStore& store() { return store_; }

 private:
  std::mutex id_lock_;
  std::string distinct_id_;
  std::atomic<bool> is_login_id_;
  PropertiesNode super_properties_;
  RecordStore store_;
};

// Published once by Init and cleared by Shutdown; every entry point loads it and does nothing when
// it is null.
std::atomic<Instance*> g_instance{nullptr};

void AddRecord(const std::string& type, const std::string& event,
               const PropertiesNode& properties) {
  Instance* instance = g_instance.load();
  if (!instance) return;
  // The id is read under its lock before the record is built, so a concurrent SignUp cannot tear
  // it.
  instance->Add(type, event, properties, instance->distinct_id(), std::string());
}

}  // namespace

bool CheckName(const std::string& name, const char* label) {
  // Lengths count bytes: 1 to 100 are accepted.
  if (name.empty() || name.size() > 100) {
    Diagnostic(std::string("The ") + label + " is empty or too long, max length is 100");
    return false;
  }
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = name[i];
    // A digit may follow the first character but never start the name: "$lib" and "_a1" pass,
    // "9lives" fails.
    const bool ok = IsLetter(c) || c == '$' || c == '_' || (i > 0 && c >= '0' && c <= '9');
    if (!ok) {
      Diagnostic(std::string("The ") + label + " need to be a valid variable name.");
      return false;
    }
  }
  return true;
}

namespace {

constexpr size_t kMaxIdBytes = 255;

// UTF-8 whatever control characters it holds: the records escape those.
bool IsUtf8WithControls(std::string id) {
  // The string is a copy; control bytes are single ASCII bytes, so blanking them leaves every
  // multibyte sequence as it was.
  for (char& c : id)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return IsValidUtf8(id);
}

}  // namespace

bool IsAcceptableId(const std::string& id) {
  // The same three tests as CheckId, without any message.
  return !id.empty() && id.size() <= kMaxIdBytes && IsUtf8WithControls(id);
}

bool CheckId(const std::string& id, const char* label) {
  // The checks run in this order, so an empty id reports emptiness and nothing else.
  if (id.empty()) {
    Diagnostic(std::string("The ") + label + " is empty.");
    return false;
  }
  if (id.size() > kMaxIdBytes) {
    Diagnostic(std::string("The ") + label + " is too long, max length is 255.");
    return false;
  }
  // Every record carries the id: bytes that are not UTF-8 would make each
  // batch unreadable to the server, for good.
  if (!IsUtf8WithControls(id)) {
    Diagnostic(std::string("The ") + label + " is not valid UTF-8.");
    return false;
  }
  return true;
}

bool BuildRecord(const std::string& type, const std::string& event,
                 const PropertiesNode& properties, const ObjectNode* super_properties,
                 const std::string& distinct_id, const std::string& original_id, bool is_login_id,
                 std::string& record) {
  // Every property key is checked before anything is built; the first bad key ends the call with
  // false.
  for (const auto& [key, value] : properties.values()) {
    if (!CheckName(key, "Property Key")) return false;
    if (key == "$time" && value.type() != ValueNode::Type::DateTime) {
      Diagnostic("The property '$time' should be DateTime type.");
      return false;
    }
    if (key == "$project" && value.type() != ValueNode::Type::String) {
      Diagnostic("The property '$project' should be String type.");
      return false;
    }
  }
  // Only plain track records need an event name, and only sign-up records an original id.
  if (type == "track" && !CheckName(event, "Event Name")) return false;
  if (type == "track_signup" && !CheckId(original_id, "Original ID")) return false;

  PropertiesNode merged;
  // Super properties are merged first and the call's own properties after them; profile types get
  // no super properties.
  if (type.find("track") != std::string::npos && super_properties) merged.Merge(*super_properties);
  merged.Merge(properties);

  int64_t time = 0;
  if (const ValueNode* given = merged.Find("$time")) {
    // The given time becomes milliseconds: 12 seconds and 250 milliseconds give 12250.
    time = given->seconds() * 1000 + given->milliseconds();
    // "$time" and "$project" are lifted to the record's top level and removed from its properties.
    merged.Remove("$time");
  } else {
    time = NowMilliseconds();
  }
  std::string project;
  bool has_project = false;
  if (const ValueNode* given = merged.Find("$project")) {
    project = given->string();
    has_project = true;
    merged.Remove("$project");
  }
  // The flag is added only when true; anonymous records carry no "$is_login_id" at all.
  if (is_login_id) merged.SetBool("$is_login_id", true);

  ObjectNode out;
  out.Set("_track_id", ValueNode::FromInt(NextTrackId()));
  out.Set("distinct_id", ValueNode::FromString(distinct_id));
  // Profile records get no event field, and only sign-up records an original id.
  if (type == "track" || type == "track_signup") out.Set("event", ValueNode::FromString(event));
  out.Set("lib", ValueNode::FromObject(LibObject()));
  if (type == "track_signup") out.Set("original_id", ValueNode::FromString(original_id));
  if (has_project) out.Set("project", ValueNode::FromString(project));
  out.Set("properties", ValueNode::FromObject(merged));
  out.Set("time", ValueNode::FromInt(time));
  out.Set("type", ValueNode::FromString(type));
  record = out.ToJson();
  return true;
}

bool Sdk::Init(const std::string& staging_path, const std::string& server_url,
               const std::string& distinct_id, bool is_login_id) {
  // The id is checked before the instance test, so a bad id fails even when an instance already
  // exists.
  if (!CheckId(distinct_id, "Distinct ID")) return false;
  // A second Init with a good id returns true but keeps the first instance and its identity.
  if (g_instance.load()) return true;
  g_instance.store(new Instance(staging_path, server_url, distinct_id, is_login_id));
  g_track_ids.Seed(static_cast<uint32_t>(std::time(nullptr)));
  return true;
}

void Sdk::Track(const std::string& event, const PropertiesNode& properties) {
  AddRecord("track", event, properties);
}

void Sdk::TrackInstallation(const std::string& event, const PropertiesNode& properties) {
  PropertiesNode merged;
  // The empty source is set first, so a value the caller passes takes its place.
  merged.SetString("$ios_install_source", "");
  merged.Merge(properties);
  AddRecord("track", event, merged);
}

void Sdk::TrackSignup(const std::string& login_id) {
  Instance* instance = g_instance.load();
  if (!instance) return;
  // Built before SignUp switches identity: the record's distinct id is the login id and its
  // original id the previous one.
  instance->Add("track_signup", "$SignUp", PropertiesNode(), login_id, instance->distinct_id());
  instance->SignUp(login_id);
}

void Sdk::ProfileSet(const PropertiesNode& properties) {
  // Profile records carry an empty event, and the event name check applies only to "track".
  AddRecord("profile_set", "", properties);
}
void Sdk::ProfileSetOnce(const PropertiesNode& properties) {
  AddRecord("profile_set_once", "", properties);
}
void Sdk::ProfileIncrement(const PropertiesNode& properties) {
  AddRecord("profile_increment", "", properties);
}
void Sdk::ProfileAppend(const PropertiesNode& properties) {
  AddRecord("profile_append", "", properties);
}

void Sdk::RegisterSuperProperties(const PropertiesNode& properties) {
  if (Instance* instance = g_instance.load()) instance->super_properties().Merge(properties);
}

bool Sdk::Flush() {
  Instance* instance = g_instance.load();
  // No instance counts as a failed flush.
  return instance ? instance->store().Flush() : false;
}

void Sdk::Shutdown() {
  // Detached first, so calls made from now on find no instance and build nothing.
  std::unique_ptr<Instance> instance(g_instance.exchange(nullptr));
  // Persist writes the remaining queue to the staging file before the instance is deleted.
  if (instance) instance->store().Persist();
}

bool Sdk::Exists() { return g_instance.load() != nullptr; }

std::vector<std::string> Sdk::QueuedRecords() {
  Instance* instance = g_instance.load();
  // No instance yields an empty list.
  return instance ? instance->store().Snapshot() : std::vector<std::string>();
}

}  // namespace usage_collect
