"""oxweb's HTTP API end to end: a real router, the soft PLC and oxweb, every route, the event
stream, and the refusals with their status and code."""

import json
import subprocess
import time

import pytest
import requests

from web_processes import events, wait_until

SYMBOL_NOT_FOUND = 0x710
ACCESS_DENIED = 0x723
INVALID_PARAMETER = 0x741  # a value or body the client refuses before anything is sent
INVALID_VALUE = 0x706
TOO_LARGE = 0x729
PORT_NOT_FOUND = 0x6
JSON = {"Content-Type": "application/json"}


@pytest.fixture(scope="module")
def reader(node):
    """oxweb without writes."""
    return node.web()


@pytest.fixture(scope="module")
def writer(node):
    return node.web("--allow-write", "--write-pattern", "MAIN.MESSAGE", "--write-pattern", "MAIN.AXIS.VELO",
                    "--write-pattern", r"MAIN.MATRIX\[1,*\]", "--write-pattern", "MAIN.SERIAL")


@pytest.fixture(scope="module")
def guarded(node):
    """oxweb that needs a token and knows the host name panel.example."""
    web = node.web("--token-file", node.file("token", "s3cret-Token_42\n"), "--host-name", "panel.example",
                   "--allow-write")
    web.token = "s3cret-Token_42"
    return web


def error_of(response):
    doc = response.json()
    return doc["code"], doc["text"]


def test_node_lists_the_router_and_its_ports(reader):
    r = requests.get(reader.url + "/api/v1/node")
    assert r.status_code == 200
    node = r.json()
    assert node["state"] == "started"
    assert len(node["netId"].split(".")) == 6
    assert {"port": 851, "name": "oxsoftplc"}.items() <= next(p for p in node["ports"] if p["port"] == 851).items()
    assert node["routes"] == []
    assert node["counters"]["refusedMailboxFull"] == 0


def test_symbols_and_types(reader):
    symbols = requests.get(reader.url + "/api/v1/symbols").json()["symbols"]
    counter = next(s for s in symbols if s["name"] == "MAIN.COUNTER")
    assert (counter["type"], counter["size"], counter["writable"]) == ("UDINT", 4, False)
    only_axis = requests.get(reader.url + "/api/v1/symbols", params={"pattern": "MAIN.AX*"}).json()["symbols"]
    assert [s["name"] for s in only_axis] == ["MAIN.AXIS"]
    types = requests.get(reader.url + "/api/v1/types", params={"pattern": "ST_AXIS"}).json()["types"]
    assert [m["name"] for m in types[0]["members"]][:3] == ["POS", "VELO", "LIMITS"]


def test_values_of_every_kind_in_one_read(reader):
    names = "MAIN.COUNTER,MAIN.AXIS,MAIN.MATRIX[2,3],MAIN.LAMPS,MAIN.MESSAGE,MAIN.P_COUNTER^"
    r = requests.get(reader.url + "/api/v1/values", params={"names": names})
    assert r.status_code == 200, r.text
    values = {v["name"]: v for v in r.json()["values"]}
    assert list(values) == names.split(",")[:2] + ["MAIN.MATRIX[2,3]", "MAIN.LAMPS", "MAIN.MESSAGE", "MAIN.P_COUNTER^"]
    assert values["MAIN.COUNTER"]["type"] == "UDINT" and isinstance(values["MAIN.COUNTER"]["value"], int)
    assert list(values["MAIN.AXIS"]["value"])[:3] == ["POS", "VELO", "LIMITS"]
    assert values["MAIN.MATRIX[2,3]"]["type"] == "INT"
    assert len(values["MAIN.LAMPS"]["value"]) == 8
    assert isinstance(values["MAIN.P_COUNTER^"]["value"], int)


def test_a_bad_name_is_404_and_the_others_are_read(reader):
    r = requests.get(reader.url + "/api/v1/values", params={"names": "MAIN.COUNTER,MAIN.NOPE"})
    assert r.status_code == 404
    assert r.json()["code"] == SYMBOL_NOT_FOUND
    counter, nope = r.json()["values"]
    assert "value" in counter
    assert nope["error"]["code"] == SYMBOL_NOT_FOUND


@pytest.mark.parametrize("path,status,code", [
    ("/api/v1/values", 400, INVALID_VALUE),                       # no names
    ("/api/v1/values?names=MAIN.COUNTER&target=nowhere", 400, INVALID_PARAMETER),
    ("/api/v1/values?names=MAIN.COUNTER&target=999", 502, PORT_NOT_FOUND),
    ("/api/v1/nothing", 404, 0x70C),
    ("/api/v1/stream?names=MAIN.COUNTER&interval=0", 400, INVALID_VALUE),
    ("/api/v1/stream?names=MAIN.COUNTER&mode=often", 400, INVALID_VALUE),
])
def test_requests_that_do_not_fit(reader, path, status, code):
    r = requests.get(reader.url + path)
    assert (r.status_code, r.json()["code"]) == (status, code), r.text


def raw_request(web, head):
    """Sends bytes as they are; the status and the body of the answer."""
    import socket
    with socket.create_connection(("127.0.0.1", web.port), timeout=30) as s:
        s.sendall(head.replace("PORT", str(web.port)).encode())
        answer = b""
        while chunk := s.recv(65536):
            answer += chunk
    head, _, body = answer.partition(b"\r\n\r\n")
    return int(head.split()[1]), json.loads(body)


@pytest.mark.parametrize("request_text,status", [
    ("GET /api/v1/values?names=%zz HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nConnection: close\r\n\r\n", 400),
    ("GET /api/v1/values?names=MAIN.COUNTER%00 HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nConnection: close\r\n\r\n", 400),
    ("GET api/v1/node HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nConnection: close\r\n\r\n", 400),
    ("BREW /pot HTCPCP/1.0\r\n\r\n", 400),
    ("GET /api/v1/node HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nX: " + "y" * (1 << 20) + "\r\n\r\n", 431),
])
def test_requests_that_are_not_well_formed(reader, request_text, status):
    got, body = raw_request(reader, request_text)
    assert (got, body["code"]) == (status, 0x729 if status == 431 else INVALID_VALUE)


def test_a_method_a_route_does_not_take(reader):
    r = requests.put(reader.url + "/api/v1/values", data="{}", headers=JSON)
    assert r.status_code == 405
    assert r.headers["Allow"] == "GET, POST"


def test_write_and_read_back(writer):
    r = requests.post(writer.url + "/api/v1/values", data=json.dumps({"MAIN.MESSAGE": "from the web"}), headers=JSON)
    assert r.status_code == 200, r.text
    assert r.json() == {"results": [{"name": "MAIN.MESSAGE"}]}
    back = requests.get(writer.url + "/api/v1/values", params={"names": "MAIN.MESSAGE"}).json()
    assert back["values"][0]["value"] == "from the web"


@pytest.mark.parametrize("body,status,code", [
    ({"MAIN.COUNTER": 1}, 403, ACCESS_DENIED),                     # matches no pattern
    ({"MAIN.MESSAGE": "ok", "MAIN.COUNTER": 1}, 403, ACCESS_DENIED),  # nothing of it written
    ({"MAIN.AXIS": {"VELO": 5.0}}, 403, ACCESS_DENIED),            # the structure's own name does not match
    ({"MAIN.AXIS.VELO": 5.0}, 200, 0),
    ({"MAIN.MATRIX[1,2]": 7}, 200, 0),
    ({"MAIN.MATRIX[2,1]": 7}, 403, ACCESS_DENIED),
    ({"MAIN.MATRIX": [[1, 2, 3, 4]] * 3}, 403, ACCESS_DENIED),
    ({"MAIN.MESSAGE": "x" * 40}, 400, INVALID_PARAMETER),          # longer than its STRING(20)
    ({"MAIN.SERIAL": 1}, 403, ACCESS_DENIED),                      # the server's own refusal: read-only
])
def test_writes_by_pattern(writer, body, status, code):
    before = requests.get(writer.url + "/api/v1/values", params={"names": "MAIN.MESSAGE"}).json()["values"][0]["value"]
    r = requests.post(writer.url + "/api/v1/values", data=json.dumps(body), headers=JSON)
    assert r.status_code == status, r.text
    if code:
        assert r.json()["code"] == code, r.text
    if status == 403 and code == ACCESS_DENIED:
        after = requests.get(writer.url + "/api/v1/values", params={"names": "MAIN.MESSAGE"}).json()["values"][0]["value"]
        assert after == before


def test_writes_are_refused_without_allow_write(reader):
    r = requests.post(reader.url + "/api/v1/values", data=json.dumps({"MAIN.MESSAGE": "no"}), headers=JSON)
    assert (r.status_code, r.json()["code"]) == (403, ACCESS_DENIED)
    assert "--allow-write" in r.json()["text"]


@pytest.mark.parametrize("data,headers,status,code", [
    ("not json", JSON, 400, INVALID_PARAMETER),
    ("[1, 2]", JSON, 400, INVALID_VALUE),
    ("{}", JSON, 400, INVALID_VALUE),
    ('{"MAIN.MESSAGE": "x"}', {"Content-Type": "text/plain"}, 415, INVALID_VALUE),
])
def test_malformed_bodies(writer, data, headers, status, code):
    r = requests.post(writer.url + "/api/v1/values", data=data, headers=headers)
    assert (r.status_code, r.json()["code"]) == (status, code), r.text


def test_a_body_over_one_mebibyte_is_413(writer):
    body = json.dumps({"MAIN.MESSAGE": "x" * (1 << 20)})
    r = requests.post(writer.url + "/api/v1/values", data=body, headers=JSON)
    assert (r.status_code, r.json()["code"]) == (413, TOO_LARGE)
    # The server goes on.
    assert requests.get(writer.url + "/api/v1/node").status_code == 200


@pytest.mark.parametrize("host,status", [
    ("evil.example:{port}", 421),      # a rebound name
    ("127.0.0.1:1", 421),              # another port
    ("", 421),
    ("localhost:{port}", 200),
    ("127.0.0.1:{port}", 200),
    ("panel.example:{port}", 200),     # --host-name
    ("PANEL.example:{port}", 200),
])
def test_host_must_be_this_server(guarded, host, status):
    r = requests.get(guarded.url + "/api/v1/node", headers={"Host": host.format(port=guarded.port),
                                                             "Authorization": "Bearer " + guarded.token})
    assert r.status_code == status
    if status == 421:
        assert r.json()["code"] == ACCESS_DENIED


@pytest.mark.parametrize("authorization,status", [
    (None, 401),
    ("Bearer wrong", 401),
    ("Bearer s3cret-Token_4", 401),
    ("Basic czNjcmV0LVRva2VuXzQy", 401),
    ("Bearer s3cret-Token_42", 200),
    ("bearer s3cret-Token_42", 200),
])
def test_the_api_needs_the_token(guarded, authorization, status):
    headers = {"Authorization": authorization} if authorization else {}
    for path in ("/api/v1/node", "/api/v1/values?names=MAIN.COUNTER", "/metrics"):
        r = requests.get(guarded.url + path, headers=headers)
        assert r.status_code == status, path
        if status == 401:
            assert r.json()["code"] == ACCESS_DENIED
            assert r.headers["WWW-Authenticate"].startswith("Bearer")


def test_the_page_logs_in_once_with_a_cookie(guarded):
    assert requests.get(guarded.url + "/").status_code == 200  # the page itself needs no token
    session = requests.Session()
    assert session.get(guarded.url + "/api/v1/session").json()["authenticated"] is False
    wrong = session.post(guarded.url + "/api/v1/session", data=json.dumps({"token": "wrong"}), headers=JSON)
    assert (wrong.status_code, wrong.json()["code"]) == (401, ACCESS_DENIED)
    r = session.post(guarded.url + "/api/v1/session", data=json.dumps({"token": guarded.token}), headers=JSON)
    assert r.status_code == 200
    cookie = r.headers["Set-Cookie"]
    assert "HttpOnly" in cookie and "SameSite=Strict" in cookie
    assert guarded.token not in cookie
    assert session.get(guarded.url + "/api/v1/node").status_code == 200
    assert session.get(guarded.url + "/api/v1/session").json()["writes"]["allowed"] is True
    # A token in the address is no token.
    assert requests.get(guarded.url + "/api/v1/node?token=" + guarded.token).status_code == 401
    assert guarded.token not in guarded.output()


def test_writes_come_only_from_the_page_s_own_origin(guarded):
    auth = {"Authorization": "Bearer " + guarded.token, **JSON}
    body = json.dumps({"MAIN.MESSAGE": "origin"})
    foreign = requests.post(guarded.url + "/api/v1/values", data=body, headers={**auth, "Origin": "http://evil.example"})
    assert (foreign.status_code, foreign.json()["code"]) == (403, ACCESS_DENIED)
    login = requests.post(guarded.url + "/api/v1/session", data=json.dumps({"token": guarded.token}),
                          headers={**JSON, "Origin": "http://evil.example"})
    assert login.status_code == 403
    own = requests.post(guarded.url + "/api/v1/values", data=body, headers={**auth, "Origin": guarded.url})
    assert own.status_code == 200, own.text


def test_metrics_in_the_text_format(reader):
    text = requests.get(reader.url + "/metrics").text
    lines = text.splitlines()
    assert "oxrouter_up 1" in lines
    assert "oxrouter_started 1" in lines
    assert 'oxrouter_port_queued_messages{port="851",name="oxsoftplc"} 0' in lines
    for name in ("oxrouter_refused_mailbox_full_total", "oxrouter_undelivered_answers_total", "oxweb_connections",
                 "oxweb_streams", "oxweb_notifications_per_second"):
        assert "# TYPE " + name in text, name


def test_the_stream_sends_values_as_they_change(reader):
    with requests.get(reader.url + "/api/v1/stream", params={"names": "MAIN.COUNTER", "mode": "cycle", "interval": 50},
                      stream=True, timeout=30) as r:
        assert r.status_code == 200
        assert r.headers["Content-Type"] == "text/event-stream"
        counts = [data["value"] for _, data in events(r, 4)]
        assert counts == sorted(counts) and counts[0] < counts[-1]
        assert all(isinstance(c, int) for c in counts)


def test_a_stream_tells_names_it_cannot_watch(reader):
    with requests.get(reader.url + "/api/v1/stream", params={"names": "MAIN.NOPE,MAIN.COUNTER"}, stream=True,
                      timeout=30) as r:
        assert r.status_code == 200
        kinds = {}
        for kind, data in events(r, 2, kinds=("value", "ended")):
            kinds[kind] = data
        assert kinds["ended"]["name"] == "MAIN.NOPE"
        assert kinds["ended"]["error"]["code"] == SYMBOL_NOT_FOUND
        assert kinds["value"]["name"] == "MAIN.COUNTER"
    r = requests.get(reader.url + "/api/v1/stream", params={"names": "MAIN.NOPE"}, timeout=30)
    assert (r.status_code, r.json()["code"]) == (404, SYMBOL_NOT_FOUND)


def test_a_stream_says_when_the_server_goes_and_comes_back(node, reader):
    plc = node.soft_plc("--port", "852")
    with requests.get(reader.url + "/api/v1/stream", params={"names": "MAIN.COUNTER", "target": "852"}, stream=True,
                      timeout=30) as r:
        events(r, 1)
        plc.stop()
        (kind, data), = events(r, 1, kinds=("gone",))
        assert data["cause"] == "server"
        node.soft_plc("--port", "852")
        events(r, 1, kinds=("back",))
        events(r, 1)


def metric(web, name):
    for line in requests.get(web.url + "/metrics").text.splitlines():
        if line.startswith(name + " "):
            return float(line.split()[1])
    raise AssertionError(name + " not in /metrics")


def test_a_hundred_streams_at_once(reader):
    names = "MAIN.SINE,MAIN.COUNTER"
    streams = [requests.get(reader.url + "/api/v1/stream", params={"names": names}, stream=True, timeout=30)
               for _ in range(100)]
    try:
        assert all(r.status_code == 200 for r in streams)
        for r in streams:
            events(r, 2)
        assert metric(reader, "oxweb_streams") == 100
        assert metric(reader, "oxweb_watches") == 1  # the same names share one watch
        assert requests.get(reader.url + "/api/v1/values", params={"names": "MAIN.COUNTER"}).status_code == 200
    finally:
        for r in streams:
            r.close()
    wait_until("the streams to end", lambda: metric(reader, "oxweb_streams") == 0)
    wait_until("the watch to go", lambda: metric(reader, "oxweb_watches") == 0)


def test_https_with_a_certificate(node):
    cert, key = node.folder + "/cert.pem", node.folder + "/key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert],
                   check=True, capture_output=True)
    web = node.web("--tls-cert", cert, "--tls-key", key, "--token-file", node.file("tls-token", "t0ken\n"))
    assert web.scheme == "https"
    r = requests.post(web.url + "/api/v1/session", data=json.dumps({"token": "t0ken"}), headers=JSON, verify=cert)
    assert r.status_code == 200
    assert "; Secure" in r.headers["Set-Cookie"]
    with requests.get(web.url + "/api/v1/stream", params={"names": "MAIN.COUNTER"}, stream=True, verify=cert,
                      headers={"Authorization": "Bearer t0ken"}, timeout=30) as s:
        events(s, 2)
    with pytest.raises(requests.exceptions.ConnectionError):
        requests.get(web.url.replace("https", "http") + "/api/v1/node", timeout=5)


def test_a_command_line_that_cannot_be_used(node):
    for args, code in ((["--write-pattern", "MAIN.*"], 2), (["--listen", "nowhere:1"], 2), (["--tls-cert", "x"], 2),
                       (["--token-file", node.folder + "/missing"], 1), (["--listen", "127.0.0.1:1", "--frob"], 2)):
        r = subprocess.run([__import__("os").environ["OXWEB"], *args], capture_output=True, text=True, env=node.env,
                           timeout=30)
        assert r.returncode == code, (args, r.stderr)
        assert r.stderr.startswith("oxweb"), r.stderr
