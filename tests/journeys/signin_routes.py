#!/usr/bin/python3
"""Writes the routes of a fake Google or Microsoft for the scriptable HTTPS peer: the
authorization endpoint (consent given at once: a redirect back with a code), the token endpoint
(an answer whose id_token names the user) and enough of the Gmail API or of Microsoft Graph for a
first sync: an inbox with two messages, a label or folder "Harbour" with one, and empty others;
changes to messages (marking one read as it is opened) are accepted and forgotten.
Every route lies under /SCOPE/ (window_runner's --oauth-base), so runs side by side never meet.
  signin_routes.py --provider google|microsoft --scope S --email E --code C --access A --refresh R > routes.json
"""
import argparse
import base64
import json
from datetime import datetime, timezone

ap = argparse.ArgumentParser()
for name in ("provider", "scope", "email", "code", "access", "refresh"):
    ap.add_argument("--" + name, required=True)
args = ap.parse_args()
root = "/" + args.scope


def b64url(data):
    return base64.urlsafe_b64encode(data.encode()).decode().rstrip("=")


def json_answer(value):
    return {"status": 200, "headers": [["Content-Type", "application/json; charset=UTF-8"]], "body": json.dumps(value)}


# The mail the provider holds: (id, folder, sender, subject, body, time).
MAIL = [
    ("m1", "inbox", ("Ines Okafor", "ines@pilots.example"), "Pilot boarding times",
     "Boarding at the north pier from six; the launch waits at the steps.", "2026-12-14T07:40:00Z"),
    ("m2", "inbox", ("Tomas Lind", "tomas@harbour.example"), "Dredging schedule",
     "The dredger works the east basin on Tuesday and Wednesday.", "2026-12-14T08:15:00Z"),
    ("m3", "harbour", ("Marta Silva", "marta@harbour.example"), "Buoy inspection report",
     "All channel buoys were inspected; two lamps need new batteries.", "2026-12-13T16:05:00Z"),
]


def when(text):
    return datetime.strptime(text, "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=timezone.utc)


id_token = ".".join([b64url('{"alg":"RS256","typ":"JWT"}'),
                     b64url(json.dumps({"sub": "journey-user", "email": args.email})), b64url("signature")])
token = json_answer({"access_token": args.access, "expires_in": 3599, "refresh_token": args.refresh,
                     "token_type": "Bearer", "id_token": id_token, "scope": "mail"})
consent = {"authorize_redirect": {"code": args.code}}


def google_routes():
    api = root + "/gmail/v1/users/me"
    labels = {"labels": [
        {"id": "INBOX", "name": "INBOX", "type": "system", "messagesTotal": 2, "messagesUnread": 2},
        {"id": "SENT", "name": "SENT", "type": "system", "messagesTotal": 0, "messagesUnread": 0},
        {"id": "TRASH", "name": "TRASH", "type": "system", "messagesTotal": 0, "messagesUnread": 0},
        {"id": "UNREAD", "name": "UNREAD", "type": "system"},
        {"id": "Label_7", "name": "Harbour", "type": "user", "messagesTotal": 1, "messagesUnread": 0},
    ]}
    label_of = {"inbox": ["INBOX", "UNREAD"], "harbour": ["Label_7"]}
    routes = [
        {"method": "GET", "path": root + "/google/auth", "responses": [consent]},
        {"method": "POST", "path": root + "/google/token", "responses": [token]},
        {"method": "GET", "path": api + "/labels", "responses": [json_answer(labels)]},
        {"method": "POST", "path": api + "/messages/batchModify", "responses": [{"status": 204}]},
    ]
    for label, folder in (("INBOX", "inbox"), ("Label_7", "harbour")):
        listed = [{"id": m[0], "threadId": "t" + m[0]} for m in MAIL if m[1] == folder]
        routes.append({"method": "GET", "path": api + "/messages", "query": "maxResults=20&labelIds=" + label,
                       "responses": [json_answer({"messages": listed, "resultSizeEstimate": len(listed)})]})
    routes.append({"method": "GET", "path": api + "/messages", "responses": [json_answer({"resultSizeEstimate": 0})]})
    for mid, folder, (name, address), subject, body, sent in MAIL:
        headers = [["From", "%s <%s>" % (name, address)], ["To", args.email], ["Subject", subject],
                   ["Date", when(sent).strftime("%a, %d %b %Y %H:%M:%S +0000")],
                   ["Message-ID", "<%s.%s@journey.example>" % (mid, args.scope)]]
        message = {"id": mid, "threadId": "t" + mid, "labelIds": label_of[folder], "snippet": body[:60],
                   "internalDate": str(int(when(sent).timestamp() * 1000)),
                   "payload": {"mimeType": "text/plain", "headers": [{"name": n, "value": v} for n, v in headers],
                               "body": {"size": len(body), "data": b64url(body)}}}
        routes.append({"method": "GET", "path": api + "/messages/" + mid, "query": "format=full",
                       "responses": [json_answer(message)]})
    return routes


def microsoft_routes():
    me = root + "/graph/v1.0/me"
    folders = [("AAMk-inbox", "Inbox", 2, 2), ("AAMk-sent", "Sent Items", 0, 0),
               ("AAMk-deleted", "Deleted Items", 0, 0), ("AAMk-harbour", "Harbour", 1, 0)]
    routes = [
        {"method": "GET", "path": root + "/microsoft/authorize", "responses": [consent]},
        {"method": "POST", "path": root + "/microsoft/token", "responses": [token]},
        {"method": "GET", "path": me + "/mailFolders", "responses": [json_answer({"value": [
            {"id": fid, "displayName": name, "totalItemCount": total, "unreadItemCount": unread}
            for fid, name, total, unread in folders]})]},
        # The well-known folders' ids, asked in one batch; the mailbox has no archive folder, for
        # which Graph answers ErrorFolderNotFound.
        {"method": "POST", "path": root + "/graph/v1.0/$batch", "responses": [json_answer({"responses": [
            {"id": known, "status": 200, "body": {"id": fid}} for known, fid in
            (("inbox", "AAMk-inbox"), ("sentitems", "AAMk-sent"), ("deleteditems", "AAMk-deleted"))] + [
            {"id": known, "status": 404, "body": {"error": {"code": "ErrorFolderNotFound",
                                                           "message": "The specified folder could not be found in the store."}}}
            for known in ("drafts", "archive", "junkemail")]})]},
    ]
    for fid, name, _, _ in folders:
        key = "inbox" if name == "Inbox" else name.lower()
        value = [{"id": mid, "conversationId": "conv-" + mid, "subject": subject, "bodyPreview": body[:60],
                  "body": {"contentType": "text", "content": body},
                  "from": {"emailAddress": {"name": sender, "address": address}},
                  "toRecipients": [{"emailAddress": {"address": args.email}}], "ccRecipients": [], "bccRecipients": [],
                  "receivedDateTime": sent, "isRead": key != "inbox", "flag": {"flagStatus": "notFlagged"},
                  "hasAttachments": False, "internetMessageId": "<%s.%s@journey.example>" % (mid, args.scope)}
                 for mid, folder, (sender, address), subject, body, sent in MAIL if folder == key]
        routes.append({"method": "GET", "path": me + "/mailFolders/" + fid + "/messages",
                       "responses": [json_answer({"value": value})]})
    for mid in (m[0] for m in MAIL):
        routes.append({"method": "PATCH", "path": me + "/messages/" + mid, "responses": [json_answer({"id": mid})]})
    return routes


print(json.dumps(google_routes() if args.provider == "google" else microsoft_routes(), indent=1))
