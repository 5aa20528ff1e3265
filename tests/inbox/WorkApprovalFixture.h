#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace halvic::test {

// An approval effect with every optional field set, keys deliberately out of order, and texts that
// exercise the canonical form: "/" in URLs, non-ASCII and astral characters, quotes, a backslash
// and control characters.
inline const QByteArray fullApprovalEffect =
    R"json({"type": "proposal.ready", "threadRevision": "t-1", "tenantId": "tenant-1", "targetBotLabel": "ops", "sourceRevision": "s-1", "providerThreadId": "pt1", "providerMessageIds": ["pm1"], "providerDraftId": "d-9", "provider": "gmail", "proposal": {"validUntil": 1800000000000, "title": "Send the quote", "summary": "Grüße 😀 an Jörg", "service": "mail", "schemaVersion": 1, "schedule": {"availabilityCheckedAt": "2026-12-01T09:00:00Z", "endsAt": "2026-12-02T10:00:00Z", "startsAt": "2026-12-02T09:00:00Z", "timeZone": "Europe/Berlin"}, "participants": ["ann@example.com", "bob@example.com"], "operation": "send", "kind": "communication", "details": [{"label": "Total", "value": "€1,200"}], "destination": "https://example.com/a/b?c=d", "content": "</script>", "attachments": [{"name": "quote.pdf", "reference": "files/42", "version": "v2"}], "amount": {"currency": "EUR", "decimalValue": "1200.50"}}, "policyRevision": 4, "obligationResponse": {"eventId": "evt-2", "obligationId": "ob-1", "obligationRevision": 2, "request": {"kind": "choice", "options": [{"detail": "9:00", "id": "mon", "label": "Monday"}, {"id": "tue", "label": "Tuesday"}], "prompt": "Which day?", "schemaVersion": 1}, "respondedAt": 1700000000, "respondedByUserId": "user-1", "response": {"choiceId": "tue", "kind": "choice"}, "title": "Pick a slot"}, "note": "Line one\nLine\ttwo\u0001\u001f end", "messageIds": ["m1", "m2"], "instruction": "Reply to \"Ann\"\\Bob", "inputHash": "sha256:abc/def", "focusRevision": 3, "focusExternalKey": "launch", "eventId": "evt-7", "draftId": "draft-1", "configurationRevision": 12, "accountId": "acct-1"})json";

// Its canonical text and SHA-256, computed outside this code base with a general-purpose JSON
// library (sorted keys, compact separators, no ASCII escaping).
inline const QByteArray fullApprovalEffectCanonical =
    R"json({"accountId":"acct-1","configurationRevision":12,"draftId":"draft-1","eventId":"evt-7","focusExternalKey":"launch","focusRevision":3,"inputHash":"sha256:abc/def","instruction":"Reply to \"Ann\"\\Bob","messageIds":["m1","m2"],"note":"Line one\nLine\ttwo\u0001\u001f end","obligationResponse":{"eventId":"evt-2","obligationId":"ob-1","obligationRevision":2,"request":{"kind":"choice","options":[{"detail":"9:00","id":"mon","label":"Monday"},{"id":"tue","label":"Tuesday"}],"prompt":"Which day?","schemaVersion":1},"respondedAt":1700000000,"respondedByUserId":"user-1","response":{"choiceId":"tue","kind":"choice"},"title":"Pick a slot"},"policyRevision":4,"proposal":{"amount":{"currency":"EUR","decimalValue":"1200.50"},"attachments":[{"name":"quote.pdf","reference":"files/42","version":"v2"}],"content":"</script>","destination":"https://example.com/a/b?c=d","details":[{"label":"Total","value":"€1,200"}],"kind":"communication","operation":"send","participants":["ann@example.com","bob@example.com"],"schedule":{"availabilityCheckedAt":"2026-12-01T09:00:00Z","endsAt":"2026-12-02T10:00:00Z","startsAt":"2026-12-02T09:00:00Z","timeZone":"Europe/Berlin"},"schemaVersion":1,"service":"mail","summary":"Grüße 😀 an Jörg","title":"Send the quote","validUntil":1800000000000},"provider":"gmail","providerDraftId":"d-9","providerMessageIds":["pm1"],"providerThreadId":"pt1","sourceRevision":"s-1","targetBotLabel":"ops","tenantId":"tenant-1","threadRevision":"t-1","type":"proposal.ready"})json";
inline const QString fullApprovalEffectHash =
    QStringLiteral("65e63ce122497713cddc3d4309b80780a12c3155fa02a34dd87dcbc5874055ce");

inline const QByteArray minimalApprovalEffect =
    R"json({"type": "proposal.ready", "tenantId": "tenant-1", "providerMessageIds": [], "messageIds": [], "inputHash": "in-1", "eventId": "evt-1"})json";
inline const QByteArray minimalApprovalEffectCanonical =
    R"json({"eventId":"evt-1","inputHash":"in-1","messageIds":[],"providerMessageIds":[],"tenantId":"tenant-1","type":"proposal.ready"})json";
inline const QString minimalApprovalEffectHash =
    QStringLiteral("5ee1448a38e4ab76b61e375e1cf5e1bf32099a0c151e74e171d0b822a42dfd1c");

} // namespace halvic::test
