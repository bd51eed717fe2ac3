"""Many threads reading at once, on one client and on clients of their own."""

import concurrent.futures

import oxqel

THREADS = 16
READS = 200


def reader(client):
    counters = []
    for _ in range(READS):
        counters.append(client.read("MAIN.COUNTER"))
        values = client.read_many(["MAIN.SINE", "MAIN.AXIS", "MAIN.NOPE"])
        assert isinstance(values["MAIN.SINE"], float)
        assert values["MAIN.AXIS"]["LIMITS"]["LOW"] == -100.0
        assert values["MAIN.NOPE"].code == 0x710
    return counters


def test_threads_share_one_client(client):
    with concurrent.futures.ThreadPoolExecutor(THREADS) as pool:
        results = list(pool.map(reader, [client] * THREADS))
    for counters in results:
        assert counters == sorted(counters)


def test_threads_with_clients_of_their_own(node):
    def own():
        with oxqel.Client() as c:
            return reader(c)

    with concurrent.futures.ThreadPoolExecutor(THREADS) as pool:
        results = [f.result() for f in [pool.submit(own) for _ in range(THREADS)]]
    assert all(len(counters) == READS for counters in results)
