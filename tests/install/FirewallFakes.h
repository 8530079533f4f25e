// Test doubles of the firewall policy object: a policy, its rule collection
// and rule objects that record every call in one shared journal, keep rules
// by name, count their references and fail on request.
#pragma once

#include <windows.h>
#include <netfw.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace firewalltest {

// One journal is shared by the policy, its collection and every rule. `calls` keeps each journaled
// call in order, either as the bare call name or as the name, a space and its argument text. Tests
// compare the whole list or look only at its last entry.
struct Journal {
    std::vector<std::wstring> calls;
    std::set<std::wstring> failing;  // names of calls that return E_FAIL

    // The call is recorded before the result is decided, so a call made to fail is still the
    // journal's last entry. The failing set is matched against the call name alone, never the
    // argument: inserting L"put_Name" fails every put_Name whatever name is passed. Prefixed names
    // such as L"Rules.Add" must be inserted with their prefix.
    HRESULT Note(const std::wstring& call, const std::wstring& arg = L"") {
        // An empty argument leaves the bare name. For example, Note(L"Rules.Add") records
        // "Rules.Add" and Note(L"put_Protocol", L"6") records "put_Protocol 6".
        calls.push_back(arg.empty() ? call : call + L" " + arg);
        return failing.count(call) ? E_FAIL : S_OK;
    }
};

// Exactly SysStringLen characters are copied, so the text ends at the BSTR's stored length rather
// than at a first null. A null BSTR is journaled as "<null>", which keeps it apart from an empty
// one.
inline std::wstring Str(BSTR b) { return b ? std::wstring(b, SysStringLen(b)) : std::wstring(L"<null>"); }

// Reference counting shared by the three doubles; objects live on the test's
// stack, so the count only tells whether the class under test balanced them.
template <class Base>
class Counted : public Base {
public:
    // AddRef and Release only move the count and never delete. An object can therefore reach 0 and
    // still be read by the test afterwards; deletion is left to FakeFirewall or the stack.
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }
    // IDispatch type information and late binding are not provided; these calls fail with
    // E_NOTIMPL without being journaled.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
    // When the class under test is balanced, the policy and collection end at 1, and a rule from
    // MakeRule whose single reference the caller released ends at 0.
    long refs = 1;  // the test's own reference
};

// The rule's journaled setters store into the public fields below, which tests read back
// afterwards. offersRule2 decides whether a query for INetFwRule2 succeeds.
class FakeRule : public Counted<INetFwRule2> {
public:
    FakeRule(Journal& journal, bool offersRule2) : m_journal(journal), m_offersRule2(offersRule2) {}
    virtual ~FakeRule() = default;

    // These start empty and are filled by the setters; FakeRules finds rules by comparing `name`.
    std::wstring name, description, application;
    // edgeOptions starts at -1 so a test can tell that put_EdgeTraversalOptions was never called,
    // apart from any value the class sets.
    LONG protocol = 0, profiles = 0, edgeOptions = -1;
    NET_FW_RULE_DIRECTION direction = NET_FW_RULE_DIRECTION(0);
    NET_FW_ACTION action = NET_FW_ACTION(0);
    VARIANT_BOOL enabled = VARIANT_FALSE, edgeTraversal = VARIANT_FALSE;

    // Only a query for INetFwRule2 is journaled, so tests see whether the class asked for it;
    // IUnknown, IDispatch and INetFwRule succeed without a journal entry. Every success hands out
    // the same INetFwRule2 pointer, which serves the base interfaces because INetFwRule2 derives
    // from INetFwRule and IDispatch, and adds a reference the caller must release.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == __uuidof(INetFwRule2)) {
            m_journal.Note(L"QueryInterface", L"INetFwRule2");
            // The query is journaled before it is refused, so it appears in the sequence for both
            // kinds of rule.
            if (!m_offersRule2) {
                *out = nullptr;
                return E_NOINTERFACE;
            }
        } else if (riid != IID_IUnknown && riid != IID_IDispatch && riid != __uuidof(INetFwRule)) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<INetFwRule2*>(this);
        AddRef();
        return S_OK;
    }

    // Journaled setters.
    HRESULT STDMETHODCALLTYPE put_Name(BSTR v) override { return Set(L"put_Name", Str(v), name, Str(v)); }
    HRESULT STDMETHODCALLTYPE put_Description(BSTR v) override {
        return Set(L"put_Description", Str(v), description, Str(v));
    }
    HRESULT STDMETHODCALLTYPE put_ApplicationName(BSTR v) override {
        return Set(L"put_ApplicationName", Str(v), application, Str(v));
    }
    // Numbers and enumerations are journaled in decimal through std::to_wstring. For example,
    // put_Protocol(6) gives "put_Protocol 6" and put_Enabled(VARIANT_TRUE) gives "put_Enabled -1".
    HRESULT STDMETHODCALLTYPE put_Protocol(LONG v) override {
        return Set(L"put_Protocol", std::to_wstring(v), protocol, v);
    }
    HRESULT STDMETHODCALLTYPE put_Direction(NET_FW_RULE_DIRECTION v) override {
        return Set(L"put_Direction", std::to_wstring(v), direction, v);
    }
    HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL v) override {
        return Set(L"put_Enabled", std::to_wstring(v), enabled, v);
    }
    HRESULT STDMETHODCALLTYPE put_Profiles(LONG v) override {
        return Set(L"put_Profiles", std::to_wstring(v), profiles, v);
    }
    HRESULT STDMETHODCALLTYPE put_EdgeTraversal(VARIANT_BOOL v) override {
        return Set(L"put_EdgeTraversal", std::to_wstring(v), edgeTraversal, v);
    }
    HRESULT STDMETHODCALLTYPE put_Action(NET_FW_ACTION v) override {
        return Set(L"put_Action", std::to_wstring(v), action, v);
    }
    HRESULT STDMETHODCALLTYPE put_EdgeTraversalOptions(LONG v) override {
        return Set(L"put_EdgeTraversalOptions", std::to_wstring(v), edgeOptions, v);
    }
    // The value is written before the journal call, so the out parameter is set even when
    // get_Enabled is made to fail.
    HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* v) override {
        *v = enabled;
        return m_journal.Note(L"get_Enabled");
    }
    // The caller receives a newly allocated copy of `name` and owns it.
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* v) override {
        *v = SysAllocString(name.c_str());
        return m_journal.Note(L"get_Name");
    }

    // Everything else is a journaled call the class is not expected to make.
    HRESULT STDMETHODCALLTYPE get_Description(BSTR*) override { return Other(L"get_Description"); }
    HRESULT STDMETHODCALLTYPE get_ApplicationName(BSTR*) override { return Other(L"get_ApplicationName"); }
    HRESULT STDMETHODCALLTYPE get_ServiceName(BSTR*) override { return Other(L"get_ServiceName"); }
    HRESULT STDMETHODCALLTYPE put_ServiceName(BSTR) override { return Other(L"put_ServiceName"); }
    HRESULT STDMETHODCALLTYPE get_Protocol(LONG*) override { return Other(L"get_Protocol"); }
    HRESULT STDMETHODCALLTYPE get_LocalPorts(BSTR*) override { return Other(L"get_LocalPorts"); }
    HRESULT STDMETHODCALLTYPE put_LocalPorts(BSTR) override { return Other(L"put_LocalPorts"); }
    HRESULT STDMETHODCALLTYPE get_RemotePorts(BSTR*) override { return Other(L"get_RemotePorts"); }
    HRESULT STDMETHODCALLTYPE put_RemotePorts(BSTR) override { return Other(L"put_RemotePorts"); }
    HRESULT STDMETHODCALLTYPE get_LocalAddresses(BSTR*) override { return Other(L"get_LocalAddresses"); }
    HRESULT STDMETHODCALLTYPE put_LocalAddresses(BSTR) override { return Other(L"put_LocalAddresses"); }
    HRESULT STDMETHODCALLTYPE get_RemoteAddresses(BSTR*) override { return Other(L"get_RemoteAddresses"); }
    HRESULT STDMETHODCALLTYPE put_RemoteAddresses(BSTR) override { return Other(L"put_RemoteAddresses"); }
    HRESULT STDMETHODCALLTYPE get_IcmpTypesAndCodes(BSTR*) override { return Other(L"get_IcmpTypesAndCodes"); }
    HRESULT STDMETHODCALLTYPE put_IcmpTypesAndCodes(BSTR) override { return Other(L"put_IcmpTypesAndCodes"); }
    HRESULT STDMETHODCALLTYPE get_Direction(NET_FW_RULE_DIRECTION*) override { return Other(L"get_Direction"); }
    HRESULT STDMETHODCALLTYPE get_Interfaces(VARIANT*) override { return Other(L"get_Interfaces"); }
    HRESULT STDMETHODCALLTYPE put_Interfaces(VARIANT) override { return Other(L"put_Interfaces"); }
    HRESULT STDMETHODCALLTYPE get_InterfaceTypes(BSTR*) override { return Other(L"get_InterfaceTypes"); }
    HRESULT STDMETHODCALLTYPE put_InterfaceTypes(BSTR) override { return Other(L"put_InterfaceTypes"); }
    HRESULT STDMETHODCALLTYPE get_Grouping(BSTR*) override { return Other(L"get_Grouping"); }
    HRESULT STDMETHODCALLTYPE put_Grouping(BSTR) override { return Other(L"put_Grouping"); }
    HRESULT STDMETHODCALLTYPE get_Profiles(LONG*) override { return Other(L"get_Profiles"); }
    HRESULT STDMETHODCALLTYPE get_EdgeTraversal(VARIANT_BOOL*) override { return Other(L"get_EdgeTraversal"); }
    HRESULT STDMETHODCALLTYPE get_Action(NET_FW_ACTION*) override { return Other(L"get_Action"); }
    HRESULT STDMETHODCALLTYPE get_EdgeTraversalOptions(LONG*) override { return Other(L"get_EdgeTraversalOptions"); }

private:
    // Journals the call with its argument text and writes the field only if that succeeded. A step
    // made to fail therefore leaves its field at the starting value. The cast lets one template
    // serve every field type.
    template <class T, class V>
    HRESULT Set(const wchar_t* call, const std::wstring& text, T& field, V value) {
        const HRESULT hr = m_journal.Note(call, text);
        if (SUCCEEDED(hr)) field = static_cast<T>(value);
        return hr;
    }
    // Journals the call, then returns E_NOTIMPL through the comma operator whatever the journal
    // returned, so putting these names in the failing set changes nothing but the journal. Rule
    // calls carry no prefix, unlike those of the collection and the policy.
    HRESULT Other(const wchar_t* call) { return m_journal.Note(call), E_NOTIMPL; }

    Journal& m_journal;
    bool m_offersRule2;
};

// Keeps rules in insertion order and looks them up by name. Every lookup casts an entry back from
// INetFwRule through INetFwRule2 to FakeRule, so each entry must be a FakeRule.
class FakeRules : public Counted<INetFwRules> {
public:
    explicit FakeRules(Journal& journal) : m_journal(journal) {}

    std::vector<INetFwRule*> rules;  // each holds one reference

    // Releases the references the collection holds. FakeFirewall empties the vector before
    // deleting the rules itself, in which case this loop does nothing.
    ~FakeRules() {
        for (INetFwRule* r : rules) r->Release();
    }

    // The comparison adds 0 or 1 per rule, so several rules added under one name are each counted.
    size_t CountNamed(const std::wstring& name) const {
        size_t n = 0;
        for (INetFwRule* r : rules) n += static_cast<FakeRule*>(static_cast<INetFwRule2*>(r))->name == name;
        return n;
    }
    // Returns the first match in insertion order, or nullptr when none matches. No reference is
    // added, so the pointer is only for the test to inspect.
    FakeRule* Named(const std::wstring& name) const {
        for (INetFwRule* r : rules) {
            FakeRule* f = static_cast<FakeRule*>(static_cast<INetFwRule2*>(r));
            if (f->name == name) return f;
        }
        return nullptr;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid != IID_IUnknown && riid != IID_IDispatch && riid != __uuidof(INetFwRules)) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<INetFwRules*>(this);
        AddRef();
        return S_OK;
    }
    // The count is written before the journal call, so it is set even when the call is made to
    // fail.
    HRESULT STDMETHODCALLTYPE get_Count(LONG* count) override {
        *count = static_cast<LONG>(rules.size());
        return m_journal.Note(L"Rules.get_Count");
    }
    // A failing Add keeps neither the rule nor a reference, so the caller's reference stays the
    // rule's only one.
    HRESULT STDMETHODCALLTYPE Add(INetFwRule* rule) override {
        const HRESULT hr = m_journal.Note(L"Rules.Add");
        if (SUCCEEDED(hr)) {
            rule->AddRef();
            rules.push_back(rule);
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Remove(BSTR name) override {
        // Journaled with the name before anything else; when Rules.Remove is made to fail, no rule
        // is removed.
        const HRESULT hr = m_journal.Note(L"Rules.Remove", Str(name));
        if (FAILED(hr)) return hr;
        // Like Windows: one rule of that name goes, a missing one is no error.
        for (size_t i = 0; i < rules.size(); ++i) {
            if (static_cast<FakeRule*>(static_cast<INetFwRule2*>(rules[i]))->name == Str(name)) {
                // The collection's reference is dropped before the entry is erased. A rule left at
                // 0 is still owned by FakeFirewall's `made` list.
                rules[i]->Release();
                rules.erase(rules.begin() + static_cast<long>(i));
                break;
            }
        }
        return S_OK;
    }
    // The out pointer is cleared first, so every failure leaves it null. The lookup follows the
    // journal entry, so a missing name is still recorded and then reported as
    // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND). On success the caller owns one added reference.
    HRESULT STDMETHODCALLTYPE Item(BSTR name, INetFwRule** rule) override {
        *rule = nullptr;
        const HRESULT hr = m_journal.Note(L"Rules.Item", Str(name));
        if (FAILED(hr)) return hr;
        FakeRule* found = Named(Str(name));
        if (!found) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        found->AddRef();
        *rule = static_cast<INetFwRule2*>(found);
        return S_OK;
    }
    // Enumeration is not offered: the call is journaled and then fails with E_NOTIMPL.
    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown**) override {
        return m_journal.Note(L"Rules.get__NewEnum"), E_NOTIMPL;
    }

private:
    Journal& m_journal;
};

// Its only working member hands out the one shared FakeRules. Every other policy call is journaled
// under a "Policy." prefix and fails with E_NOTIMPL.
class FakePolicy : public Counted<INetFwPolicy2> {
public:
    FakePolicy(Journal& journal, FakeRules& rules) : m_journal(journal), m_rules(rules) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid != IID_IUnknown && riid != IID_IDispatch && riid != __uuidof(INetFwPolicy2)) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<INetFwPolicy2*>(this);
        AddRef();
        return S_OK;
    }
    // A failing get_Rules leaves the out pointer null and the collection's count untouched. On
    // success every call returns the same collection with one added reference, so later calls see
    // the rules added earlier.
    HRESULT STDMETHODCALLTYPE get_Rules(INetFwRules** rules) override {
        *rules = nullptr;
        const HRESULT hr = m_journal.Note(L"Policy.get_Rules");
        if (FAILED(hr)) return hr;
        m_rules.AddRef();
        *rules = &m_rules;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_CurrentProfileTypes(LONG*) override { return Other(L"get_CurrentProfileTypes"); }
    HRESULT STDMETHODCALLTYPE get_FirewallEnabled(NET_FW_PROFILE_TYPE2, VARIANT_BOOL*) override {
        return Other(L"get_FirewallEnabled");
    }
    HRESULT STDMETHODCALLTYPE put_FirewallEnabled(NET_FW_PROFILE_TYPE2, VARIANT_BOOL) override {
        return Other(L"put_FirewallEnabled");
    }
    HRESULT STDMETHODCALLTYPE get_ExcludedInterfaces(NET_FW_PROFILE_TYPE2, VARIANT*) override {
        return Other(L"get_ExcludedInterfaces");
    }
    HRESULT STDMETHODCALLTYPE put_ExcludedInterfaces(NET_FW_PROFILE_TYPE2, VARIANT) override {
        return Other(L"put_ExcludedInterfaces");
    }
    HRESULT STDMETHODCALLTYPE get_BlockAllInboundTraffic(NET_FW_PROFILE_TYPE2, VARIANT_BOOL*) override {
        return Other(L"get_BlockAllInboundTraffic");
    }
    HRESULT STDMETHODCALLTYPE put_BlockAllInboundTraffic(NET_FW_PROFILE_TYPE2, VARIANT_BOOL) override {
        return Other(L"put_BlockAllInboundTraffic");
    }
    HRESULT STDMETHODCALLTYPE get_NotificationsDisabled(NET_FW_PROFILE_TYPE2, VARIANT_BOOL*) override {
        return Other(L"get_NotificationsDisabled");
    }
    HRESULT STDMETHODCALLTYPE put_NotificationsDisabled(NET_FW_PROFILE_TYPE2, VARIANT_BOOL) override {
        return Other(L"put_NotificationsDisabled");
    }
    HRESULT STDMETHODCALLTYPE get_UnicastResponsesToMulticastBroadcastDisabled(NET_FW_PROFILE_TYPE2,
                                                                               VARIANT_BOOL*) override {
        return Other(L"get_UnicastResponsesToMulticastBroadcastDisabled");
    }
    HRESULT STDMETHODCALLTYPE put_UnicastResponsesToMulticastBroadcastDisabled(NET_FW_PROFILE_TYPE2,
                                                                               VARIANT_BOOL) override {
        return Other(L"put_UnicastResponsesToMulticastBroadcastDisabled");
    }
    HRESULT STDMETHODCALLTYPE get_ServiceRestriction(INetFwServiceRestriction**) override {
        return Other(L"get_ServiceRestriction");
    }
    HRESULT STDMETHODCALLTYPE EnableRuleGroup(LONG, BSTR, VARIANT_BOOL) override { return Other(L"EnableRuleGroup"); }
    HRESULT STDMETHODCALLTYPE IsRuleGroupEnabled(LONG, BSTR, VARIANT_BOOL*) override {
        return Other(L"IsRuleGroupEnabled");
    }
    HRESULT STDMETHODCALLTYPE RestoreLocalFirewallDefaults() override { return Other(L"RestoreLocalFirewallDefaults"); }
    HRESULT STDMETHODCALLTYPE get_DefaultInboundAction(NET_FW_PROFILE_TYPE2, NET_FW_ACTION*) override {
        return Other(L"get_DefaultInboundAction");
    }
    HRESULT STDMETHODCALLTYPE put_DefaultInboundAction(NET_FW_PROFILE_TYPE2, NET_FW_ACTION) override {
        return Other(L"put_DefaultInboundAction");
    }
    HRESULT STDMETHODCALLTYPE get_DefaultOutboundAction(NET_FW_PROFILE_TYPE2, NET_FW_ACTION*) override {
        return Other(L"get_DefaultOutboundAction");
    }
    HRESULT STDMETHODCALLTYPE put_DefaultOutboundAction(NET_FW_PROFILE_TYPE2, NET_FW_ACTION) override {
        return Other(L"put_DefaultOutboundAction");
    }
    HRESULT STDMETHODCALLTYPE get_IsRuleGroupCurrentlyEnabled(BSTR, VARIANT_BOOL*) override {
        return Other(L"get_IsRuleGroupCurrentlyEnabled");
    }
    HRESULT STDMETHODCALLTYPE get_LocalPolicyModifyState(NET_FW_MODIFY_STATE*) override {
        return Other(L"get_LocalPolicyModifyState");
    }

private:
    // The prefix is part of the journaled name, so the failing set must name these calls in full,
    // for example L"Policy.get_FirewallEnabled".
    HRESULT Other(const wchar_t* call) { return m_journal.Note(std::wstring(L"Policy.") + call), E_NOTIMPL; }

    Journal& m_journal;
    FakeRules& m_rules;
};

// A policy with its rule collection and a supply of fresh rule objects.
struct FakeFirewall {
    // Declared first because the collection and the policy hold references to it and members are
    // built in declaration order; `rules` precedes `policy` for the same reason.
    Journal journal;
    FakeRules rules{journal};
    FakePolicy policy{journal, rules};
    // Read by MakeRule each time it makes a rule, so set it before the class under test creates
    // one.
    bool offersRule2 = true;
    std::vector<FakeRule*> made;  // every rule handed out, owned here

    // The destructor body runs before the members are destroyed. Emptying the collection's vector
    // first keeps ~FakeRules from releasing rules already deleted here.
    ~FakeFirewall() {
        rules.rules.clear();  // references into `made`, which is deleted below
        for (FakeRule* r : made) delete r;
    }

    // The rule factory for CFirewallSettings.
    HRESULT MakeRule(INetFwRule** out) {
        // Journaled before the failure check, so a failing CreateRule is the journal's last entry.
        // The result of Note is not used; the failing set is checked directly instead.
        journal.Note(L"CreateRule");
        if (journal.failing.count(L"CreateRule")) {
            *out = nullptr;
            return E_FAIL;
        }
        // Every rule goes into `made` whether or not the collection ever takes it, so tests can
        // read the refs of rules that were released without being added.
        FakeRule* r = new FakeRule(journal, offersRule2);
        made.push_back(r);
        *out = static_cast<INetFwRule2*>(r);  // the caller takes the initial reference
        return S_OK;
    }

    // A rule that is already there, as another program left it.
    FakeRule* Existing(const std::wstring& name, VARIANT_BOOL enabled) {
        // Always offers INetFwRule2, whatever offersRule2 says. Only name and enabled are set,
        // directly and without journaling, so the journal holds nothing of this setup.
        FakeRule* r = new FakeRule(journal, true);
        made.push_back(r);
        r->name = name;
        r->enabled = enabled;
        rules.rules.push_back(static_cast<INetFwRule2*>(r));  // the collection holds the initial reference
        return r;
    }
};

}  // namespace firewalltest
