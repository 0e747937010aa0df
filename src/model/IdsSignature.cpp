// CIdsSignature: import of an "IdsSignature" element (its action, traffic condition, links and trigger
// expiration, attributes and host type), export of what it marks, deep copy, accessors and dump.
#include "model/IdsSignature.h"

#include <cstring>
#include <new>

#include "core/shared_state.h"
#include "core/wex_throw.h"
#include "model/model_io.h"

// Carries one signature between a profile element, another signature and a text dump, and owns its
// action, condition text and link texts as raw heap memory. Import clears the object and then
// reads in a fixed order, because the host type extends the condition text read earlier. Links and
// trigger expiration are read only from kIdsLinkedProfileVersion on, and a signature with links
// also raises the shared g_idsLinkedRuleCount. Optional values carry a set mark that export and
// dump consult. CopyFrom works through the public accessors, so it accepts any implementation of
// the interface.
static const CInlineString s_empty("");

namespace {

const char kFile[] = "IdsSignature";
const char kBadIdMessage[] = "Invalid GUID: 128 bit in 32 Hex Chars expected";

// Reset stores this value under a cleared mark, so GetEnable then hands out 1 together with the
// result -1.
constexpr int32_t kEnableDefault = 1;
constexpr const char* kHostTypeSuffix = ",host_type=";

// The null result doubles as the validity test for a code: ExportHostType and SetHostType throw on
// it.
const char* HostKeyword(int32_t code) {
    switch (code) {
        case SIGNATURE_HOST_UNKNOWN:
            return "UNKNOWN";
        case SIGNATURE_HOST_ACTIVE:
            return "ACTIVE";
        case SIGNATURE_HOST_PASSIVE:
            return "PASSIVE";
        default:
            return nullptr;
    }
}

int32_t HostCodeOf(const char* keyword) {
    // The loop needs the codes from UNKNOWN to PASSIVE to be consecutive and each to have a
    // keyword, since strcmp must not get null. The comparison is case-sensitive: "ACTIVE" matches,
    // "active" ends in -1.
    for (int32_t code = SIGNATURE_HOST_UNKNOWN; code <= SIGNATURE_HOST_PASSIVE; ++code) {
        if (std::strcmp(keyword, HostKeyword(code)) == 0) return code;
    }
    return -1;
}

// The caller owns the result and must free it with delete[]. A null text is not allowed;
// SetSignatureLinks replaces null before calling.
char* CopyText(const char* text) {
    size_t length = std::strlen(text);
    char* copy = new char[length + 1];
    std::memcpy(copy, text, length + 1);
    return copy;
}

// first + second + third as a new heap text.
char* JoinTexts(const char* first, const char* second, const char* third) {
    // For "tcp", ",host_type=" and "ACTIVE" the lengths are 3, 11 and 6, so 21 bytes are
    // allocated. The last copy takes 7 bytes and so brings the terminating zero along.
    size_t a = std::strlen(first), b = std::strlen(second), c = std::strlen(third);
    char* text = new char[a + b + c + 1];
    std::memcpy(text, first, a);
    std::memcpy(text + a, second, b);
    std::memcpy(text + a + b, third, c + 1);
    return text;
}

}  // namespace

CIdsSignature::CIdsSignature() : m_action(new CAction()) {}

CIdsSignature::~CIdsSignature() {
    delete m_action;
    delete[] m_trafficCondition;
    FreeLinks();
}

void CIdsSignature::FreeLinks() {
    // Entries may still be null when an import stops halfway; delete[] ignores those.
    for (int32_t i = 0; i < m_linkCount; ++i) delete[] m_links[i];
    delete[] m_links;
    // Pointer and count are cleared together, so a second call, such as the destructor's after a
    // Reset, finds nothing to free.
    m_links = nullptr;
    m_linkCount = 0;
}

void CIdsSignature::Reset() {
    // Tested before anything is released, so this throw leaves the signature unchanged. The action
    // object itself is kept and only cleared, because the import steps use it without creating a
    // new one.
    if (m_action == nullptr) VORLANE_THROW(kFile, s_empty + "failed to get Ids Action pointer");
    m_action->Reset();
    delete[] m_trafficCondition;
    m_trafficCondition = nullptr;
    FreeLinks();
    m_enable.value = kEnableDefault;
    m_enable.set = 0;
    m_id.value.Empty();
    m_id.set = 0;
    m_name.Empty();
    m_description.value.Empty();
    m_description.set = 0;
    m_severity = 0;
    m_hostType.value = SIGNATURE_HOST_UNKNOWN;
    m_hostType.set = 0;
    m_expirationTime = 0;
    m_expirationPacketNumber = 0;
}

// ---- export ------------------------------------------------------------------------------------

void CIdsSignature::Export(IProfileDM* profile, DmHandle parent) {
    if (profile == nullptr || parent == DM_INVALID_HANDLE) {
        VORLANE_THROW(kFile, s_empty + "fail to export to IDS profile due to bad parameter");
    }
    model_io::CElement own(profile);
    if (own.Create(parent, "IdsSignature") != DM_OK) {
        VORLANE_THROW(kFile, s_empty + "fail to export to IDS signature because can't open element");
    }
    ExportAttributes(profile, own.Handle());
    ExportTrafficCondition(profile, own.Handle());
    ExportHostType(profile, own.Handle());
    IAction* action = GetAction();
    if (action == nullptr) VORLANE_THROW(kFile, s_empty + "get Ids Action pointer failed");
    // A failure inside the action comes back as false instead of passing through, which leaves
    // room to close the element and throw this signature's own reason.
    if (!model_io::RunReported([&] { action->Export(profile, own.Handle()); })) {
        own.Close();
        VORLANE_THROW(kFile, s_empty + "failed to export ids pAction");
    }
}

void CIdsSignature::ExportAttributes(IProfileDM* profile, DmHandle own) {
    using namespace model_io;
    if (m_enable.set && WriteIntAttribute(profile, own, "Enable", m_enable.value) != DM_OK) {
        VORLANE_THROW(kFile, s_empty + "set Signature Enable attribute failed");
    }
    if (m_id.set && WriteTextAttribute(profile, own, "Id", m_id.value.c_str()) != DM_OK) {
        VORLANE_THROW(kFile, s_empty + "set Signature ID attribute failed");
    }
    // Name and Severity have no set mark, so they are written even when the name is empty or the
    // severity is 0; the marked attributes are left out while unset.
    if (WriteTextAttribute(profile, own, "Name", m_name.c_str()) != DM_OK) {
        VORLANE_THROW(kFile, s_empty + "set Signature Name attribute failed");
    }
    if (m_description.set &&
        WriteTextAttribute(profile, own, "Description", m_description.value.c_str()) != DM_OK) {
        VORLANE_THROW(kFile, s_empty + "set Signature Description attribute failed");
    }
    if (WriteIntAttribute(profile, own, "Severity", m_severity) != DM_OK) {
        VORLANE_THROW(kFile, s_empty + "set Signature Severity attribute failed");
    }
}

// A signature without a traffic condition writes an empty IdsTrafficCondition element.
void CIdsSignature::ExportTrafficCondition(IProfileDM* profile, DmHandle own) {
    model_io::CElement condition(profile);
    if (condition.Create(own, "IdsTrafficCondition") != DM_OK) {
        VORLANE_THROW(kFile, s_empty + "create TrafficCondition element failed");
    }
    if (model_io::WriteElementText(profile, condition.Handle(), m_trafficCondition) != DM_OK) {
        VORLANE_THROW(kFile, s_empty + "set TrafficCondition failed");
    }
}

void CIdsSignature::ExportHostType(IProfileDM* profile, DmHandle own) {
    if (!m_hostType.set) return;
    const char* keyword = HostKeyword(m_hostType.value);
    // A code without a keyword is stopped here, before the attribute is written.
    if (keyword == nullptr) {
        VORLANE_THROW(
            kFile,
            s_empty + "set signature type attribute failed due to export a bad object without a valid type");
    }
    if (model_io::WriteTextAttribute(profile, own, "HostType", keyword) != DM_OK) {
        VORLANE_THROW(kFile, s_empty + "set signature host type attribute failed");
    }
}

// ---- import ------------------------------------------------------------------------------------

void CIdsSignature::Import(IProfileDM* profile, DmHandle element) {
    profile = model_io::StoreOrNone(profile);
    Reset();
    ImportAction(profile, element);
    // Has to run before ImportHostType, which appends to the condition and would otherwise pass a
    // null text to strlen.
    ImportTrafficCondition(profile, element);
    // For an older profile both steps are skipped, so the links stay empty and the expiration
    // values stay 0 even if the elements are there.
    if (g_idsProfileVersion >= kIdsLinkedProfileVersion) {
        ImportLinks(profile, element);
        ImportExpiration(profile, element);
    }
    // By the time this runs the action, the condition and perhaps the links are loaded; Reset
    // drops them so that no half-read signature remains.
    auto badEnable = [&] {
        Reset();
        VORLANE_THROW(kFile, s_empty + "import action faild due to bad enable value in the ids");
    };
    if (model_io::ImportInt(profile, element, "Enable", &m_enable.value, badEnable)) m_enable.set = 1;
    ImportTexts(profile, element);
    auto badSeverity = [&] {
        Reset();
        VORLANE_THROW(kFile, s_empty + "import severity value faild in the ids");
    };
    // The result is not needed, as Severity has no mark to set.
    model_io::ImportInt(profile, element, "Severity", &m_severity, badSeverity);
    ImportHostType(profile, element);
}

void CIdsSignature::ImportAction(IProfileDM* profile, DmHandle element) {
    model_io::CElement child(profile);
    // The action is mandatory: a failed lookup of any kind rejects the signature.
    if (child.Find(element, "Action") != DM_OK) {
        Reset();
        VORLANE_THROW(kFile, s_empty + "fail to import from profile due to no Action");
    }
    if (!model_io::RunReported([&] { m_action->Import(profile, child.Handle()); })) {
        child.Close();
        Reset();
        VORLANE_THROW(kFile, s_empty + "fail to import Action group from profile");
    }
}

void CIdsSignature::ImportTrafficCondition(IProfileDM* profile, DmHandle element) {
    model_io::CElement child(profile);
    if (child.Find(element, "IdsTrafficCondition") != DM_OK) {
        Reset();
        VORLANE_THROW(kFile, s_empty + "fail to import from profile due to no defaultlocation");
    }
    uint32_t size = model_io::QueryElementTextSize(profile, child.Handle());
    // An element of size 0 is rejected like a missing one, so after a successful return
    // m_trafficCondition is not null.
    if (size == 0) {
        child.Close();
        Reset();
        VORLANE_THROW(kFile, s_empty + "fail to import from profile due to no ids TrafficCondition");
    }
    // One extra zeroed byte keeps the text terminated even if the store fills all size bytes: size
    // 10 gives 11 bytes, the last of them 0. Widening to size_t before the addition avoids a wrap
    // to 0 at the largest 32-bit size where size_t is wider.
    char* text = new char[size_t{size} + 1]();
    if (model_io::ReadElementText(profile, child.Handle(), text, size) != DM_OK) {
        // The text does not belong to the signature yet, so Reset would not free it.
        delete[] text;
        child.Close();
        Reset();
        VORLANE_THROW(kFile, s_empty + "fail to import from profile due to fail to get ids TrafficCondition");
    }
    // Ownership passes to the member, which the Reset at the start of Import left null.
    m_trafficCondition = text;
}

// The children are counted once; both passes walk that many.
void CIdsSignature::ImportLinks(IProfileDM* profile, DmHandle element) {
    uint32_t children = model_io::ChildCount(profile, element);
    uint32_t count = CountLinkChildren(profile, element, children);
    if (count == 0) return;
    // Counts signatures that have links, not the links: a signature with three links adds 1.
    ++g_idsLinkedRuleCount;
    // The array starts with null entries and gets its full count at once, so from here on a Reset
    // in any failing step can free whatever part has been filled.
    m_links = new char*[count]();
    m_linkCount = static_cast<int32_t>(count);
    // Asked from the element, because m_id is filled only later by ImportTexts. The result is the
    // size each link text must have.
    uint32_t idSize = model_io::QueryTextAttributeSize(profile, element, "Id");
    if (idSize == 0) {
        // no link texts can be read: drop the empty link array rather than keep null links
        Reset();
        VORLANE_THROW(kFile, s_empty + "get signature ID length of zero");
    }
    ReadLinkTexts(profile, element, children, idSize);
}

uint32_t CIdsSignature::CountLinkChildren(IProfileDM* profile, DmHandle element, uint32_t children) {
    uint32_t links = 0;
    for (uint32_t index = 0; index < children; ++index) {
        model_io::CElement child(profile);
        // One unreadable child rejects the whole signature, whatever kind of child it is.
        if (child.ChildAt(element, index) != DM_OK) {
            Reset();
            VORLANE_THROW(kFile, s_empty + "get signature link failed in the ids signature group");
        }
        // 14 is the size of the literal: 13 letters and the terminating zero.
        if (child.NameIs("SignatureLink", 14)) ++links;
    }
    return links;
}

// Every link text has the size of the signature's own identifier (idSize, terminating zero included).
void CIdsSignature::ReadLinkTexts(IProfileDM* profile, DmHandle element, uint32_t children, uint32_t idSize) {
    // Counts filled slots, while index counts children of every kind. With links at child
    // positions 1 and 3, their texts go to slots 0 and 1.
    int32_t stored = 0;
    for (uint32_t index = 0; index < children; ++index) {
        model_io::CElement child(profile);
        if (child.ChildAt(element, index) != DM_OK) {
            Reset();
            VORLANE_THROW(kFile, s_empty + "get signature link failed in the ids signature group");
        }
        if (!child.NameIs("SignatureLink", 14)) continue;
        // Tested before the slot check below, so a link beyond the counted ones must have the
        // right size too.
        if (model_io::QueryElementTextSize(profile, child.Handle()) != idSize) {
            child.Close();
            Reset();
            VORLANE_THROW(kFile,
                          s_empty + "fail to import from profile due to linked signature ID length error.");
        }
        // The array has exactly m_linkCount slots; storing one more would write past its end.
        if (stored == m_linkCount) continue;  // more links than the first pass counted
        char* text = new char[size_t{idSize} + 1]();
        if (model_io::ReadElementText(profile, child.Handle(), text, idSize) != DM_OK) {
            delete[] text;
            child.Close();
            Reset();
            VORLANE_THROW(kFile, s_empty + "fail to import from profile due to linked signature ID error.");
        }
        m_links[stored++] = text;
    }
    // If three links were counted but only two were found on the second pass, the count drops to
    // 2, so callers never reach the unused slot.
    m_linkCount = stored;  // never leaves null entries behind
}

void CIdsSignature::ImportExpiration(IProfileDM* profile, DmHandle element) {
    model_io::CElement child(profile);
    // The element is optional: any failed lookup leaves both values at the 0 set by Reset.
    if (child.Find(element, "TriggerExpiration") != DM_OK) return;
    struct Field {
        const char* name;
        int32_t* value;
    } fields[] = {{"Time", &m_expirationTime}, {"PacketNumber", &m_expirationPacketNumber}};
    for (const Field& field : fields) {
        // Read into a local first, so the member changes only when the outcome is Stored; an
        // attribute that was not stored keeps its 0.
        int32_t value = 0;
        model_io::ReadOutcome outcome =
            model_io::ReadIntAttribute(profile, child.Handle(), field.name, &value);
        // A bad value in either attribute discards the whole signature, including a Time already
        // taken over.
        if (outcome == model_io::ReadOutcome::BadValue) {
            child.Close();
            Reset();
            VORLANE_THROW(kFile, s_empty + "import faild due to bad expiration value in the profile");
        }
        if (outcome == model_io::ReadOutcome::Stored) *field.value = value;
    }
}

// Id, Name and Description; a failed read keeps what was read before.
void CIdsSignature::ImportTexts(IProfileDM* profile, DmHandle element) {
    using model_io::ImportText;
    if (ImportText(profile, element, "Id", &m_id.value, kFile, "get id attribute Subject failed"))
        m_id.set = 1;
    // The result is dropped because Name has no mark; an empty name is what shows that none was
    // read.
    ImportText(profile, element, "Name", &m_name, kFile, "get name attribute Subject failed");
    if (ImportText(profile, element, "Description", &m_description.value, kFile,
                   "get desc attribute Subject failed"))
        m_description.set = 1;
}

// A known host type also ends the traffic condition with ",host_type=" and its keyword.
void CIdsSignature::ImportHostType(IProfileDM* profile, DmHandle element) {
    model_io::TextAttribute type = model_io::ReadTextAttribute(profile, element, "HostType");
    if (type.Absent()) return;
    if (!type.Read()) {
        // Only a bad value is an error; another failed read leaves the host type unset and the
        // condition unextended. This throw does no Reset, so the fields read so far stay.
        if (model_io::IsBadValue(type.queryResult))
            VORLANE_THROW(kFile, s_empty + "get Signature HostType attribute failed");
        return;
    }
    int32_t code = HostCodeOf(type.text.c_str());
    if (code < 0) VORLANE_THROW(kFile, s_empty + "get Signature HostType attribute failed");
    m_hostType.value = code;
    m_hostType.set = 1;
    // The joined text is built before the old one is freed, since the old one is its first part. A
    // condition "udp" with PASSIVE becomes "udp,host_type=PASSIVE".
    char* condition = JoinTexts(m_trafficCondition, kHostTypeSuffix, HostKeyword(code));
    delete[] m_trafficCondition;
    m_trafficCondition = condition;
}

// ---- copy and dump -----------------------------------------------------------------------------

IIdsSignature* CIdsSignature::CreateNew() {
    // The constructor allocates the action as well, so a nothrow new for the signature alone would
    // not cover that second allocation. The catch turns a failure of either into null.
    try {
        return new CIdsSignature();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void CIdsSignature::CopyFrom(IIdsSignature* other) {
    if (other == nullptr)
        VORLANE_THROW(kFile, s_empty + "fail to import Ids signature from another config due to bad point");
    // Without this test the Reset below would wipe the source before it is read.
    if (other == this) return;
    Reset();
    int32_t enable = 0;
    // The pattern for marked values: a getter result of 0 passes the value on, anything else
    // passes null, which the setter takes as unset.
    SetEnable(other->GetEnable(&enable) == 0 ? &enable : nullptr);
    char id[model_io::kIdLength + 1] = {};
    SetId(other->GetId(id) == 0 ? id : nullptr);
    // GetName of this class throws on an empty name, and GetTrafficCondition further down throws
    // on a missing condition, so a source needs both to be copied.
    SetName(other->GetName());
    CInlineString description;
    SetDescription(other->GetDescription(&description) == 0 ? &description : nullptr);
    SetSeverity(other->GetSeverity());
    int32_t hostType = 0;
    SetHostType(other->GetHostType(&hostType) == 0 ? &hostType : nullptr);
    IAction* action = other->GetAction();
    if (action == nullptr) {
        Reset();
        VORLANE_THROW(kFile, s_empty + "fail to import due to pass null as a point pointed to IdsGlobal");
    }
    m_action->CopyFrom(action);
    SetTrafficCondition(other->GetTrafficCondition());
    char** links = nullptr;
    // The source only lends its array here; SetSignatureLinks makes its own copy of each text, so
    // the two signatures share no memory.
    int32_t linkCount = other->GetSignatureLinks(&links);
    SetSignatureLinks(links, linkCount);
    SetExpirationTime(other->GetExpirationTime());
    SetExpirationPacketNumber(other->GetExpirationPacketNumber());
}

CInlineString CIdsSignature::Dump() {
    CInlineString text;
    text.Append("\n====== Ids Signature Dump ======");
    if (m_enable.set) text.Append(model_io::FlagText(m_enable.value));
    text.Append("\nID:   ").Append(m_id.set ? m_id.value.c_str() : "None");
    text.Append("\nName:   ").Append(m_name.c_str());
    text.Append("\nDescription:   ").Append(m_description.set ? m_description.value.c_str() : "None");
    text = text + "\nSeverity:   " + m_severity;
    // Reads the member rather than GetTrafficCondition, which throws on null, so an incomplete
    // signature can still be dumped. The name is read directly for the same reason.
    if (m_trafficCondition != nullptr) {
        text.Append("\nTrafficCondition").Append(m_trafficCondition);
    } else {
        text.Append("\nThis is not a vaild object");
    }
    if (!m_hostType.set) {
        text.Append("\nType:   No Type exist");
    } else {
        const char* keyword = HostKeyword(m_hostType.value);
        // A stored code without a keyword shows as "error", so no null text is appended.
        text.Append("\nType:   ").Append(keyword != nullptr ? keyword : "error");
    }
    return text + m_action->Dump();
}

// ---- accessors ---------------------------------------------------------------------------------

IAction* CIdsSignature::GetAction() {
    return m_action;
}

const char* CIdsSignature::GetTrafficCondition() {
    if (m_trafficCondition == nullptr)
        VORLANE_THROW(kFile, s_empty + "fail to get Ids TrafficCondition, this is a invalid object");
    // Lends the signature's own text; the pointer ends with the next Reset, Import or
    // SetTrafficCondition.
    return m_trafficCondition;
}

void CIdsSignature::SetTrafficCondition(const char* condition) {
    // Null is an error here, not a way to clear the condition; Reset does that.
    if (condition == nullptr)
        VORLANE_THROW(kFile, s_empty + "fail to set ids traffic condition due to bad point");
    char* copy = CopyText(condition);  // copied first: condition may be this signature's own text
    delete[] m_trafficCondition;
    m_trafficCondition = copy;
}

int32_t CIdsSignature::GetExpirationTime() {
    return m_expirationTime;
}
void CIdsSignature::SetExpirationTime(int32_t time) {
    m_expirationTime = time;
}
int32_t CIdsSignature::GetExpirationPacketNumber() {
    return m_expirationPacketNumber;
}
void CIdsSignature::SetExpirationPacketNumber(int32_t packets) {
    m_expirationPacketNumber = packets;
}

int32_t CIdsSignature::GetSignatureLinks(char*** links) {
    // Lends the internal array, which is null with count 0 when there are no links. It stays valid
    // until the links are replaced or reset.
    if (links != nullptr) *links = m_links;
    return m_linkCount;
}

void CIdsSignature::SetSignatureLinks(const char* const* links, int32_t count) {
    // the new texts are copied before the old ones go: links may be this signature's own array
    char** copies = nullptr;
    int32_t copied = 0;
    // A null array or a count of 0 or less skips the copying, so the call simply removes the
    // links.
    if (links != nullptr && count > 0) {
        copies = new char*[static_cast<size_t>(count)];
        try {
            // copied counts finished texts, so the handler frees exactly those: if the text at
            // index 2 fails, entries 1 and 0 are released. A null link is stored as an empty text,
            // which keeps null entries out of the array.
            for (; copied < count; ++copied)
                copies[copied] = CopyText(links[copied] != nullptr ? links[copied] : "");
        } catch (...) {  // out of memory: the links stay as they were
            while (copied > 0) delete[] copies[--copied];
            delete[] copies;
            throw;
        }
    }
    FreeLinks();
    m_links = copies;
    m_linkCount = copied;
}

int32_t CIdsSignature::GetEnable(int32_t* value) {
    if (value == nullptr) VORLANE_THROW(kFile, s_empty + "Invalid paramter (NULL)");
    *value = m_enable.value;
    // The value has been written in both cases; -1 only says that it was not set explicitly.
    return m_enable.set ? 0 : -1;
}

void CIdsSignature::SetEnable(const int32_t* value) {
    model_io::SetMarkedValue(&m_enable, value, kEnableDefault);
}

// The buffer holds 32 characters and the zero; a longer imported identifier cannot be delivered.
int32_t CIdsSignature::GetId(char* buffer) {
    return model_io::GetMarkedId(m_id, buffer, kFile, "Id pointer is NULL!", kBadIdMessage);
}

void CIdsSignature::SetId(const char* id) {
    model_io::SetMarkedId(&m_id, id, kFile, kBadIdMessage);
}

const char* CIdsSignature::GetName() {
    // An empty name counts as an invalid object for callers, whereas Export and Dump read the
    // member and accept it.
    if (m_name.IsEmpty())
        VORLANE_THROW(kFile, s_empty + "fail to get Ids Signature Name, this is a invalid object");
    return m_name.c_str();
}

void CIdsSignature::SetName(const char* name) {
    m_name = CInlineString(name);
}

int32_t CIdsSignature::GetDescription(CInlineString* out) {
    return model_io::GetMarkedText(m_description, out, kFile, "Description pointer is NULL!");
}

void CIdsSignature::SetDescription(const CInlineString* description) {
    model_io::SetMarkedText(&m_description, description);
}

int32_t CIdsSignature::GetSeverity() {
    return m_severity;
}
void CIdsSignature::SetSeverity(int32_t severity) {
    m_severity = severity;
}

int32_t CIdsSignature::GetHostType(int32_t* code) {
    if (code == nullptr) VORLANE_THROW(kFile, s_empty + "get Signature type pointer processing failed");
    *code = m_hostType.set ? m_hostType.value : SIGNATURE_HOST_UNKNOWN;
    // Returns 0 for an unset type as well, so a caller cannot tell it from a stored UNKNOWN;
    // CopyFrom then passes UNKNOWN on as a given value.
    return 0;
}

void CIdsSignature::SetHostType(const int32_t* code) {
    // Checked before the store, so a rejected code leaves the old type in place; null passes and
    // means unset. Unlike the import, this setter does not touch the condition text.
    if (code != nullptr && HostKeyword(*code) == nullptr)
        VORLANE_THROW(kFile, s_empty + "set Signature type failed");
    model_io::SetMarkedValue(&m_hostType, code, SIGNATURE_HOST_UNKNOWN);
}
