#include "com.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <objbase.h>

#include "simulated_runtime.hpp"
#include "vtable.hpp"

namespace orvante::testing::webview2 {

namespace {

// Faces of destroyed objects kept allocated: enough to catch a call through a pointer let go of
// a little earlier, bounded so that a long run does not grow by a face per object it made.
constexpr std::size_t quarantine_size = 16384;

// Every object and face alive, and the numbers given out per kind.
struct Registry {
    // The quarantine starts full of blank faces, each let go of as a destroyed one comes in: the
    // double's memory is the same whether it has made a hundred objects or a million, so a long
    // run measures the program's growth, not the quarantine filling up.
    Registry() {
        for (std::size_t i = 0; i < quarantine_size; ++i) {
            quarantine.push_back(new Face{});
        }
        blanks = quarantine_size;
    }

    std::mutex mutex;
    std::vector<Object*> objects; // in creation order
    std::map<const Face*, Object*> faces;
    std::map<std::string, unsigned, std::less<>> numbers;
    std::deque<Face*> quarantine; // oldest first
    std::size_t blanks = 0;       // the blank faces at its front
};

Registry& registry() {
    static Registry* const instance = new Registry(); // still needed at process detach
    return *instance;
}

struct InterfaceName {
    const IID* iid;
    const char* name;
};

// Every interface of the SDK, listed from its header at configure time.
constexpr InterfaceName interface_names[] = {
#define WV2_INTERFACE(name) {&IID_##name, #name},
#include "interface_names.inc"
#undef WV2_INTERFACE
    {&IID_IUnknown, "IUnknown"},
    {&IID_IAgileObject, "IAgileObject"},
    {&IID_IMarshal, "IMarshal"},
    {&IID_INoMarshal, "INoMarshal"},
};

} // namespace

std::string iid_name(REFIID iid) {
    for (const InterfaceName& known : interface_names) {
        if (IsEqualIID(iid, *known.iid)) {
            return known.name;
        }
    }
    wchar_t text[40] = {};
    (void)::StringFromGUID2(iid, text, 40);
    return utf8(text);
}

Object::Object(std::string_view kind, std::string label) {
    Registry& all = registry();
    const std::lock_guard lock(all.mutex);
    if (label.empty()) {
        const auto found = all.numbers.try_emplace(std::string(kind), 0).first;
        label = std::to_string(++found->second);
    }
    m_name = std::string(kind) + "#" + label;
    m_kind_length = kind.size();
    all.objects.push_back(this);
}

Object::~Object() {
    Registry& all = registry();
    const std::lock_guard lock(all.mutex);
    std::erase(all.objects, this);
    for (Face* face : m_faces) {
        all.faces.erase(face);
        face->vtable = released_vtable();
        face->owner = nullptr;
        all.quarantine.push_back(face);
    }
    // The faces stay allocated for a while: the program may still call through a pointer it
    // should have let go of, and that call is logged instead of crashing.
    while (all.quarantine.size() > quarantine_size) {
        delete all.quarantine.front();
        all.quarantine.pop_front();
        all.blanks -= all.blanks > 0 ? 1 : 0;
    }
}

Face* Object::add_face(const void* vtable) {
    auto* face = new Face{vtable, this, {}};
    const std::size_t length = std::min(m_name.size(), sizeof face->name - 1);
    std::memcpy(face->name, m_name.data(), length);
    Registry& all = registry();
    const std::lock_guard lock(all.mutex);
    all.faces.emplace(face, this);
    m_faces.push_back(face);
    return face;
}

ULONG Object::release() {
    ULONG current = m_program.load();
    do {
        if (current == 0) {
            log_event("over_release", {{"object", m_name}});
            return 0;
        }
    } while (!m_program.compare_exchange_weak(current, current - 1));
    const ULONG left = current - 1;
    if (left == 0 && m_double.load() == 0) {
        delete this;
    }
    return left;
}

void Object::drop() {
    if (--m_double == 0 && m_program.load() == 0) {
        delete this;
    }
}

Object* Object::from(const void* pointer) {
    Registry& all = registry();
    const std::lock_guard lock(all.mutex);
    const auto found = all.faces.find(static_cast<const Face*>(pointer));
    return found != all.faces.end() ? found->second : nullptr;
}

std::vector<std::pair<std::string, ULONG>> live_objects() {
    Registry& all = registry();
    const std::lock_guard lock(all.mutex);
    std::vector<std::pair<std::string, ULONG>> held;
    for (const Object* object : all.objects) {
        if (const ULONG references = object->program_references(); references > 0) {
            held.emplace_back(object->name(), references);
        }
    }
    return held;
}

std::vector<LiveCount> live_counts() {
    Registry& all = registry();
    const std::lock_guard lock(all.mutex);
    std::map<std::string_view, LiveCount> by_kind;
    for (const Object* object : all.objects) {
        LiveCount& count = by_kind[object->kind()];
        count.kind = object->kind();
        ++count.alive;
        if (object->program_references() > 0) {
            ++count.held_by_program;
        }
    }
    std::vector<LiveCount> counts;
    for (auto& [kind, count] : by_kind) {
        counts.push_back(std::move(count));
    }
    return counts;
}

std::size_t quarantined_faces() {
    Registry& all = registry();
    const std::lock_guard lock(all.mutex);
    return all.quarantine.size() - all.blanks;
}

HRESULT co_string(std::wstring_view text, LPWSTR* out) {
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    auto* copy = static_cast<wchar_t*>(::CoTaskMemAlloc(bytes));
    if (copy == nullptr) {
        return E_OUTOFMEMORY;
    }
    std::memcpy(copy, text.data(), text.size() * sizeof(wchar_t));
    copy[text.size()] = L'\0';
    *out = copy;
    return S_OK;
}

CallRecord::CallRecord(const char* object, const char* method)
    : m_object(object), m_method(method) {}

HRESULT CallRecord::finish(HRESULT result) {
    JsonObject record{
        {"thread", thread_label()}, {"object", m_object}, {"method", m_method}, {"args", m_args}};
    if (m_has_value) {
        record.emplace_back("value", std::move(m_value));
    }
    record.emplace_back("hr", hresult_hex(result));
    call_log().write(record);
    return result;
}

bool refuse_other_thread(const Face* face, const char* method) {
    if (on_ui_thread()) {
        return false;
    }
    log_event("wrong_thread", {{"object", face->name}, {"method", method}});
    CallRecord(face->name, method).finish(RPC_E_WRONG_THREAD);
    return true;
}

namespace detail {

JsonValue object_value(const void* pointer, const char* foreign_kind) {
    if (pointer == nullptr) {
        return nullptr;
    }
    if (const Object* ours = Object::from(pointer); ours != nullptr) {
        return ours->name();
    }
    return foreign_kind;
}

HRESULT not_implemented(const Face* face, std::size_t slot) {
    if (refuse_other_thread(face, "not_implemented")) {
        return RPC_E_WRONG_THREAD;
    }
    CallRecord record(face->name, "not_implemented");
    record.argument(slot);
    return record.finish(E_NOTIMPL);
}

HRESULT released_object_called(const Face* face, std::size_t slot) {
    log_event("released_object_called", {{"object", face->name}, {"slot", slot}});
    return E_UNEXPECTED;
}

HRESULT query_face(Face* face, REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    // One identity: IUnknown is always the first face.
    Face* answer =
        IsEqualIID(iid, IID_IUnknown) ? face->owner->primary_face() : face->owner->face_for(iid);
    if (answer == nullptr) {
        CallRecord record(face->name, "QueryInterface");
        record.argument(iid_name(iid));
        return record.finish(E_NOINTERFACE);
    }
    face->owner->add_ref();
    *object = answer;
    return S_OK;
}

ULONG add_ref_face(Face* face) {
    return face->owner->add_ref();
}

ULONG release_face(Face* face) {
    return face->owner->release();
}

} // namespace detail

const void* released_vtable() {
    static const auto table = detail::released_table(std::make_index_sequence<detail::max_slots>());
    return table.data();
}

} // namespace orvante::testing::webview2
