// CAction: the action of a signature. Import reads the eight attributes of its "Action" element, export
// writes the marked ones back (the packet decision as its keyword), and the dump shows every value.
#include "model/Action.h"

#include <cstring>
#include <new>

#include "core/wex_throw.h"
#include "model/model_io.h"

// Keeps eight action values, each paired with a mark that tells a value given by a profile or a
// caller from a default. Import resets everything and then marks the attributes it could read; the
// setters mark too, and Export writes only marked values, so a default never turns into an
// explicit attribute. CopyFrom goes through the getters and setters of the interface and relies on
// the getters' return code to carry the marks over. An import that meets a bad value resets the
// object before it throws, so no half-read action stays behind.
static const CInlineString s_empty("");

namespace {

const char kFile[] = "Action";
// Shared by Reset and GetEnable, so an unset enable flag holds and reports 1; the other flags
// start at 0.
constexpr int32_t kEnableDefault = 1;

// Profile keyword of a packet decision code, or null for a code that has none.
const char* PacketKeyword(int32_t code) {
    // Export writes these words and PacketCodeOf searches them, so a changed word changes what
    // both directions accept. Export turns the null of the default case into an exception.
    switch (code) {
        case ACTION_PACKET_PASS:
            return "PASS";
        case ACTION_PACKET_DROP:
            return "DROP";
        case ACTION_PACKET_DENY:
            return "DENY";
        case ACTION_PACKET_ASK:
            return "ASK";
        default:
            return nullptr;
    }
}

// Differs from PacketKeyword in two ways: the deny code reads REJECT, and an unknown code gives a
// text instead of null. The dump therefore cannot be read back as profile keywords: PacketCodeOf
// finds no match for "REJECT".
const char* PacketDumpText(int32_t code) {
    switch (code) {
        case ACTION_PACKET_PASS:
            return "PASS";
        case ACTION_PACKET_DROP:
            return "DROP";
        case ACTION_PACKET_DENY:
            return "REJECT";
        case ACTION_PACKET_ASK:
            return "ASK";
        default:
            return "ERROR";
    }
}

int32_t PacketCodeOf(const char* keyword) {
    // Each code from ACTION_PACKET_PASS to ACTION_PACKET_ASK must have a keyword, because strcmp
    // cannot take the null that PacketKeyword gives for others. The comparison is case-sensitive:
    // "DROP" is found, "drop" is not.
    for (int32_t code = ACTION_PACKET_PASS; code <= ACTION_PACKET_ASK; ++code) {
        if (std::strcmp(keyword, PacketKeyword(code)) == 0) return code;
    }
    // An unknown keyword is no exception here; the caller gets a code that it stores like any
    // other.
    return ACTION_PACKET_ERROR;
}

}  // namespace

CAction::CAction() {
    Reset();
}

// Restores the defaults and clears each mark, so an Export right after it creates an element
// without attributes.
void CAction::Reset() {
    m_enable = {kEnableDefault, 0};
    m_alert = {0, 0};
    m_logEvent = {0, 0};
    m_logRawTraffic = {0, 0};
    m_packetProcess = {ACTION_PACKET_PASS, 0};
    m_confirmOnceButton = {0, 0};
    m_notification = {0, 0};
    m_notificationOnceButton = {0, 0};
}

void CAction::ExportFlag(IProfileDM* profile, DmHandle own, const char* name, const Marked<int32_t>& field) {
    if (!field.set) return;
    if (model_io::WriteIntAttribute(profile, own, name, field.value) != DM_OK) {
        VORLANE_THROW(kFile, s_empty + "set action attribute failed");
    }
}

void CAction::ExportPacketProcess(IProfileDM* profile, DmHandle own) {
    if (!m_packetProcess.set) return;
    // A marked value can still lack a keyword, for example after an import of an unknown word or
    // SetPacketProcess(ACTION_PACKET_ERROR). Such an action can be held, copied and dumped, but
    // not exported.
    const char* keyword = PacketKeyword(m_packetProcess.value);
    if (keyword == nullptr) {
        VORLANE_THROW(
            kFile,
            s_empty +
                "set action type attribute failed due to export a bad object without a valid action type");
    }
    if (model_io::WriteTextAttribute(profile, own, "PacketProcess", keyword) != DM_OK) {
        VORLANE_THROW(kFile, s_empty + "set action type attribute failed");
    }
}

void CAction::Export(IProfileDM* profile, DmHandle parent) {
    profile = model_io::StoreOrNone(profile);
    model_io::CElement own(profile);
    if (own.Create(parent, "Action") != DM_OK) VORLANE_THROW(kFile, s_empty + "create action element failed");
    ExportFlag(profile, own.Handle(), "Enable", m_enable);
    ExportFlag(profile, own.Handle(), "Alert", m_alert);
    ExportFlag(profile, own.Handle(), "LogEvent", m_logEvent);
    ExportFlag(profile, own.Handle(), "LogRawTraffic", m_logRawTraffic);
    ExportPacketProcess(profile, own.Handle());
    ExportFlag(profile, own.Handle(), "EnableConfirmOnceButton", m_confirmOnceButton);
    ExportFlag(profile, own.Handle(), "Notification", m_notification);
    ExportFlag(profile, own.Handle(), "EnableNotificationOnceButton", m_notificationOnceButton);
}

void CAction::ImportFlag(IProfileDM* profile, DmHandle element, const char* name, Marked<int32_t>* field,
                         const char* badValueMessage) {
    int32_t value = 0;
    // Passed to ImportInt as the handler for a bad value. It resets the whole action, not just
    // this field, so attributes read earlier in the same import are dropped as well. The reset
    // must come before the throw.
    auto rejected = [&] {
        Reset();
        VORLANE_THROW(kFile, s_empty + badValueMessage);
    };
    // When ImportInt gives false, the field keeps the unmarked default from the Reset in Import.
    if (model_io::ImportInt(profile, element, name, &value, rejected)) *field = {value, 1};
}

void CAction::ImportPacketProcess(IProfileDM* profile, DmHandle element) {
    model_io::TextAttribute keyword = model_io::ReadTextAttribute(profile, element, "PacketProcess", true);
    if (keyword.Read()) {
        // The mark is set even when the keyword is unknown, so GetPacketProcess then answers 0
        // with ACTION_PACKET_ERROR rather than -2 with the default.
        m_packetProcess = {PacketCodeOf(keyword.text.c_str()), 1};
    } else if (model_io::IsBadValue(keyword.readResult)) {
        Reset();
        VORLANE_THROW(kFile, s_empty + "import action faild due to bad action type value in the profile");
    }
}

void CAction::Import(IProfileDM* profile, DmHandle element) {
    profile = model_io::StoreOrNone(profile);
    // Without this, attributes absent from the element would keep values and marks of an earlier
    // import.
    Reset();
    ImportFlag(profile, element, "Enable", &m_enable,
               "import action faild due to bad enable value in the profile");
    ImportFlag(profile, element, "Alert", &m_alert,
               "import action faild due to bad alert value in the profile");
    ImportFlag(profile, element, "LogEvent", &m_logEvent,
               "import action faild due to bad logevent value in the profile");
    ImportFlag(profile, element, "LogRawTraffic", &m_logRawTraffic,
               "import action faild due to bad lograwtraffic value in the profile");
    ImportPacketProcess(profile, element);
    ImportFlag(profile, element, "EnableConfirmOnceButton", &m_confirmOnceButton,
               "import action faild due to bad enableconfirmoncebutton value in the profile");
    ImportFlag(profile, element, "Notification", &m_notification,
               "import action faild due to bad notification value in the profile");
    ImportFlag(profile, element, "EnableNotificationOnceButton", &m_notificationOnceButton,
               "import action faild due to bad enablenotificationoncebutton value in the profile");
}

IAction* CAction::CreateNew() {
    // Gives null when memory runs out instead of throwing; the caller owns the new object, which
    // starts with the defaults.
    return new (std::nothrow) CAction();
}

void CAction::CopyFrom(IAction* other) {
    if (other == nullptr) VORLANE_THROW(kFile, s_empty + "import failed due to bad point");
    // Must stay ahead of Reset, which would otherwise wipe the source of a self-copy before it is
    // read.
    if (other == this) return;
    Reset();
    int32_t value = 0;
    // Only an answer of 0 is copied. If the source has no enable value, a CAction getter writes 1
    // and answers -2; SetEnable is skipped and m_enable stays {1, 0}, so the copy does not export
    // an attribute that the source would not.
    if (other->GetEnable(&value) == 0) SetEnable(value);
    if (other->GetAlert(&value) == 0) SetAlert(value);
    if (other->GetEnableConfirmOnceButton(&value) == 0) SetEnableConfirmOnceButton(value);
    if (other->GetEnableNotificationOnceButton(&value) == 0) SetEnableNotificationOnceButton(value);
    if (other->GetLogEvent(&value) == 0) SetLogEvent(value);
    if (other->GetLogRawTraffic(&value) == 0) SetLogRawTraffic(value);
    if (other->GetNotification(&value) == 0) SetNotification(value);
    if (other->GetPacketProcess(&value) == 0) SetPacketProcess(value);
}

CInlineString CAction::Dump() {
    using model_io::FlagText;
    CInlineString text;
    // Values are shown whether marked or not, so a default and an explicitly set equal value look
    // the same.
    text.Append("\nAction attribute dump:\nEnable: ").Append(FlagText(m_enable.value));
    text.Append("\nAlert: ").Append(FlagText(m_alert.value));
    text.Append("\nEnableConfirmOnceButton: ").Append(FlagText(m_confirmOnceButton.value));
    text.Append("\nEnableNotificationOnceButton: ").Append(FlagText(m_notificationOnceButton.value));
    text.Append("\nlogEvent: ").Append(FlagText(m_logEvent.value));
    text.Append("\nLogRawTraffic: ").Append(FlagText(m_logRawTraffic.value));
    text.Append("\nNotification: ").Append(FlagText(m_notification.value));
    text.Append("\nPacket Processing: ").Append(PacketDumpText(m_packetProcess.value));
    text.Append("\n");
    return text;
}

// Getters: a set value answers 0, an unset one writes the default and answers -2.
#define ACTION_GETTER(Name, field, defaultValue, nullMessage)              \
    int32_t CAction::Get##Name(int32_t* value) {                           \
        if (value == nullptr) VORLANE_THROW(kFile, s_empty + nullMessage); \
        if (!field.set) {                                                  \
            *value = (defaultValue);                                       \
            return -2;                                                     \
        }                                                                  \
        *value = field.value;                                              \
        return 0;                                                          \
    }

// The default given here must match the one in Reset: the getter reports this one for an unset
// field, while Dump shows the one stored by Reset. A null pointer throws, even when the field is
// set.
ACTION_GETTER(Enable, m_enable, kEnableDefault, "get enalbe failed")
ACTION_GETTER(Alert, m_alert, 0, "get alert failed")
ACTION_GETTER(LogEvent, m_logEvent, 0, "get logevent failed")
ACTION_GETTER(LogRawTraffic, m_logRawTraffic, 0, "get lograwtraffic failed")
ACTION_GETTER(PacketProcess, m_packetProcess, ACTION_PACKET_PASS, "get packet processing failed")
ACTION_GETTER(EnableConfirmOnceButton, m_confirmOnceButton, 0, "get enableconfirmoncebutton failed")
ACTION_GETTER(Notification, m_notification, 0, "get notification failed")
ACTION_GETTER(EnableNotificationOnceButton, m_notificationOnceButton, 0,
              "get enablenotificationoncebutton failed")

void CAction::SetAlert(int32_t value) {
    // Any number is stored unchecked, and the mark is set even for the default: after SetAlert(0)
    // the field is {0, 1} and Export writes it.
    m_alert = {value, 1};
}
void CAction::SetEnable(int32_t value) {
    m_enable = {value, 1};
}
void CAction::SetLogEvent(int32_t value) {
    m_logEvent = {value, 1};
}
void CAction::SetLogRawTraffic(int32_t value) {
    m_logRawTraffic = {value, 1};
}
void CAction::SetEnableConfirmOnceButton(int32_t value) {
    m_confirmOnceButton = {value, 1};
}
void CAction::SetNotification(int32_t value) {
    m_notification = {value, 1};
}
void CAction::SetEnableNotificationOnceButton(int32_t value) {
    m_notificationOnceButton = {value, 1};
}

void CAction::SetPacketProcess(int32_t value) {
    // ACTION_PACKET_ERROR is let through, so CopyFrom can copy an action whose imported keyword
    // was unknown. The check runs before the store, so a refused value leaves the old one in
    // place.
    if (value < ACTION_PACKET_ERROR || value > ACTION_PACKET_ASK)
        VORLANE_THROW(kFile, s_empty + "Action set packet processing failed");
    m_packetProcess = {value, 1};
}
