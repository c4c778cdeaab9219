"""The TLS checks of distributed_check.py: a scheduler and workers with
certificates of a throwaway CA, the client with them, without them and with
those of another CA."""
import datetime
import ipaddress
import os
import shutil
import subprocess
import time

from dask_cluster import PATIENCE, check, closed_port, io_loops, same_bits, series, \
    wait_for_workers


def write_secret(path, data, mode):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)
    with os.fdopen(fd, "wb") as f:
        f.write(data)


def ca_with_cryptography(root, name):
    """A CA and one certificate it signed, for serverAuth and clientAuth on
    127.0.0.1: the paths (ca, cert, key)."""
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

    now = datetime.datetime.utcnow()
    usage = dict(digital_signature=False, content_commitment=False, key_encipherment=False,
                 data_encipherment=False, key_agreement=False, key_cert_sign=False,
                 crl_sign=False, encipher_only=False, decipher_only=False)

    def signed(subject, public, issuer, key):
        return (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer)
                .public_key(public).serial_number(x509.random_serial_number())
                .not_valid_before(now - datetime.timedelta(minutes=5))
                .not_valid_after(now + datetime.timedelta(days=1))
                .add_extension(x509.SubjectKeyIdentifier.from_public_key(public), critical=False))

    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca_name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, name + " CA")])
    ca = (signed(ca_name, ca_key.public_key(), ca_name, ca_key)
          .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
          .add_extension(x509.KeyUsage(**dict(usage, key_cert_sign=True, crl_sign=True)),
                         critical=True)
          .sign(ca_key, hashes.SHA256()))
    key = ec.generate_private_key(ec.SECP256R1())
    node = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, name + " node")])
    cert = (signed(node, key.public_key(), ca_name, ca_key)
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .add_extension(x509.KeyUsage(**dict(usage, digital_signature=True)), critical=True)
            .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH,
                                                  ExtendedKeyUsageOID.CLIENT_AUTH]),
                           critical=False)
            .add_extension(x509.SubjectAlternativeName(
                [x509.DNSName("localhost"), x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]),
                critical=False)
            .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(
                ca_key.public_key()), critical=False)
            .sign(ca_key, hashes.SHA256()))
    pem = serialization.Encoding.PEM
    paths = [os.path.join(root, name + suffix) for suffix in ("-ca.pem", ".pem", ".key")]
    write_secret(paths[0], ca.public_bytes(pem), 0o644)
    write_secret(paths[1], cert.public_bytes(pem), 0o644)
    write_secret(paths[2], key.private_bytes(pem, serialization.PrivateFormat.PKCS8,
                                             serialization.NoEncryption()), 0o600)
    return paths


def ca_with_openssl(root, name):
    """ca_with_cryptography's files, made by the openssl command."""
    openssl = shutil.which("openssl")
    if openssl is None:
        raise OSError("no openssl command")
    base = os.path.join(root, name)
    with open(base + ".ext", "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth,clientAuth\n"
                "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n")
    new_key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    steps = [
        ["req", "-x509"] + new_key + ["-keyout", base + "-ca.key", "-out", base + "-ca.pem",
                                      "-days", "1", "-subj", "/CN=%s CA" % name, "-addext",
                                      "basicConstraints=critical,CA:TRUE,pathlen:0", "-addext",
                                      "keyUsage=critical,keyCertSign,cRLSign"],
        ["req", "-new"] + new_key + ["-keyout", base + ".key", "-out", base + ".csr",
                                     "-subj", "/CN=%s node" % name],
        ["x509", "-req", "-in", base + ".csr", "-CA", base + "-ca.pem", "-CAkey",
         base + "-ca.key", "-set_serial", "2", "-days", "1", "-extfile", base + ".ext",
         "-out", base + ".pem"],
    ]
    old = os.umask(0o077)  # the keys readable by their owner only
    try:
        for step in steps:
            p = subprocess.run([openssl] + step, capture_output=True, text=True,
                               stdin=subprocess.DEVNULL, timeout=PATIENCE)
            if p.returncode != 0:
                raise OSError("openssl %s: %s" % (step[0], p.stderr.strip()[-300:]))
    finally:
        os.umask(old)
    return [base + "-ca.pem", base + ".pem", base + ".key"]


def certificates(root):
    """Two CAs, each with a certificate: the cluster's and another one; the
    second made with the other tool where both work. None and the reasons
    when neither works."""
    made, reasons = [], []
    for name, tool in (("cluster", ca_with_cryptography), ("other", ca_with_openssl),
                       ("other", ca_with_cryptography), ("cluster", ca_with_openssl)):
        if any(n == name for n, _, _ in made):
            continue
        try:
            made.append((name, tool.__name__[8:], tool(root, name)))
        except Exception as e:  # no cryptography, an old one, no openssl
            reasons.append("%s: %s: %s" % (tool.__name__[8:], type(e).__name__, e))
    if len(made) < 2:
        return None, list(dict.fromkeys(reasons))
    return {name: paths for name, _, paths in made}, ["%s by %s" % (n, t) for n, t, _ in made]


def refused(what, address, kw, kind, start, also="", timeout=3):
    """matrix_on_cluster refuses the connection: kind (exactly), a message
    that starts so (and holds also), within the timeout and a margin, no
    thread left."""
    import numpy as np

    from dcca.distributed import matrix_on_cluster

    loops = io_loops()
    begin = time.time()
    try:
        matrix_on_cluster(np.ones((2, 100)) + np.arange(100), address, timeout=timeout, **kw)
        check(False, "%s: refused" % what)
        return
    except Exception as e:
        took = time.time() - begin
        time.sleep(0.2)
        check(type(e) is kind and str(e).startswith(start) and also in str(e)
              and took < timeout + 3 and io_loops() == loops,
              "%s: %s: %s (%.1f s, %d threads of a client left)"
              % (what, type(e).__name__, e, took, io_loops() - loops))


def check_tls(cluster, root, env, plain):
    """A scheduler and two workers over TLS: the bytes of dcca.matrix with
    the certificates, refused without them or with another CA's; plain is
    a tcp:// scheduler."""
    import dask
    from distributed import Client
    from distributed.security import Security

    import dcca
    from dcca.distributed import SchedulerTLSError, SchedulerUnreachable, matrix_on_cluster

    certs, notes = certificates(root)
    if certs is None:
        print("note: no CA could be made, the TLS checks are not run (%s)" % "; ".join(notes))
        return
    print("note: the certificates of the CAs %s" % ", ".join(notes))
    ca, cert, key = certs["cluster"]
    other_ca, other_cert, other_key = certs["other"]

    def flags(ca, cert, key):
        return ["--tls-ca-file", ca, "--tls-cert", cert, "--tls-key", key]

    address = cluster.scheduler("tls", env, host="tls://127.0.0.1", extra=flags(ca, cert, key))
    # a worker of another CA: the scheduler refuses it, it ends by itself
    intruder = cluster.worker("tls-intruder", address, env, nthreads=1, death="5s",
                              extra=flags(other_ca, other_cert, other_key))
    for name in ("tls-w1", "tls-w2"):
        cluster.worker(name, address, env, extra=flags(ca, cert, key))
    good = Security(tls_ca_file=ca, tls_client_cert=cert, tls_client_key=key,
                    require_encryption=True)
    with Client(address, security=good, timeout=PATIENCE, set_as_default=False) as observer:
        workers = wait_for_workers(observer, ["tls-w1", "tls-w2"])
        check(address.startswith("tls://") and all(a.startswith("tls://")
                                                    for a in workers.values()),
              "the scheduler and its workers listen on tls:// (%s, %s)" % (address, workers))
        X = series(10, 1200, 17)
        local = dcca.matrix(X, order=2, fast=False)
        settings = {"distributed.comm.tls.ca-file": ca, "distributed.comm.tls.client.cert": cert,
                    "distributed.comm.tls.client.key": key}
        for what, kw in (("tls=(ca, cert, key)", {"tls": (ca, cert, key)}),
                         ("security=Security(...)", {"security": good})):
            check(same_bits(local, matrix_on_cluster(X, address, order=2, fast=False, **kw)),
                  "over TLS with %s: every array byte for byte" % what)
        with dask.config.set(settings):
            check(same_bits(local, matrix_on_cluster(X, address, order=2, fast=False)),
                  "over TLS with the certificates in dask's configuration: every array byte "
                  "for byte")
        # it gives up after its death timeout on most machines; whether it
        # has by now is dask's affair (the cluster's stop ends it): what
        # counts is that it never joined
        try:
            intruder.wait(10)
        except subprocess.TimeoutExpired:
            pass
        names = [w["name"] for w in observer.scheduler_info()["workers"].values()]
        check(intruder.poll() != 0 and "tls-intruder" not in names,
              "a worker with another CA's certificate: refused (status %s; workers %s)"
              % (intruder.poll(), names))

    check_tool(root, env, plain, address, (ca, cert, key))

    tcp = address.replace("tls://", "tcp://")
    no_settings = "the dask scheduler at %s is reached over TLS and this client has no TLS " \
                  "settings: " % address
    handshake = "the TLS handshake with the dask scheduler at %s failed: " % address
    cases = [
        ("no TLS settings", address, {}, SchedulerTLSError, no_settings),
        ("a CA file and no certificate", address, {"security": Security(tls_ca_file=ca)},
         SchedulerTLSError, no_settings),
        ("another CA", address, {"tls": (other_ca, other_cert, other_key)}, SchedulerTLSError,
         handshake + "its certificate is not signed by the CA this client trusts ("),
        ("a certificate of another CA", address, {"tls": (ca, other_cert, other_key)},
         SchedulerTLSError, handshake + "it refused this client's certificate ("),
        ("tls= and the tcp:// address", tcp, {"tls": (ca, cert, key)}, SchedulerTLSError,
         "the TLS settings of the client require encryption and %s is not a tls:// " % tcp),
        ("TLS to a tcp:// scheduler", plain.replace("tcp://", "tls://"),
         {"tls": (ca, cert, key)}, SchedulerTLSError,
         "the TLS handshake with the dask scheduler at %s failed: it does not answer in TLS"
         % plain.replace("tcp://", "tls://")),
        # each side waits for the other's first words: no TLS error, a
        # timeout
        ("a tcp:// client of the TLS scheduler", tcp, {}, SchedulerUnreachable,
         ("cannot reach the dask scheduler at %s within 3 s: " % tcp, "give its tls:// address")),
        ("a closed tls:// port", closed_port().replace("tcp://", "tls://"),
         {"tls": (ca, cert, key)}, SchedulerUnreachable, "cannot reach the dask scheduler at "),
    ]
    for what, to, kw, kind, start in cases:
        refused(what, to, kw, kind, *(start if isinstance(start, tuple) else (start,)))
    with open(os.path.join(root, "tls.log")) as f:
        failures = f.read().count("TLS handshake failed")
    check(failures >= 3, "the scheduler's log: %d TLS handshakes failed" % failures)

    missing = os.path.join(root, "none.key")
    arguments = [
        ("tls= and security=", {"tls": (ca, cert, key), "security": good}, TypeError,
         "give tls="),
        ("tls= of two paths", {"tls": (ca, cert)}, TypeError,
         "tls must be the paths (ca_file, cert_file, key_file)"),
        ("no key file", {"tls": (ca, cert, missing)}, FileNotFoundError,
         "[Errno 2] tls: cannot read the key file: %r" % missing),
        ("the key of another certificate", {"tls": (ca, cert, other_key)}, ValueError,
         "the TLS settings of the client cannot be loaded ("),
        ("security='yes'", {"security": "yes"}, TypeError,
         "security must be a distributed.security.Security"),
    ]
    for what, kw, kind, start in arguments:
        refused(what, address, kw, kind, start)


TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "dcca-matrix")


def check_tool(root, env, plain, secure, certs):
    """tools/dcca-matrix --scheduler on the plain and on the TLS scheduler:
    the bytes of its local run in both files."""
    import sys

    folder = os.path.join(root, "tool")
    os.makedirs(folder)
    names = []
    for k, x in enumerate(series(6, 900, 23)):
        names.append("s%d" % k)
        with open(os.path.join(folder, names[-1]), "w") as f:
            f.write("".join("%.17g\n" % v for v in x))

    def run(prefix, *options):
        p = subprocess.run([sys.executable, TOOL, "--fast", "--quiet", "-o", prefix, *names,
                            *options], cwd=folder, env=env, capture_output=True, text=True,
                           timeout=120)
        with open(os.path.join(folder, prefix + ".npz"), "rb") as a, \
                open(os.path.join(folder, prefix + ".txt"), "rb") as b:
            return p.returncode, p.stderr, a.read() + b.read()

    local = run("local")
    ca, cert, key = certs
    for what, options in (("tcp://", ["--scheduler", plain]),
                          ("tls://", ["--scheduler", secure, "--tls-ca-file", ca,
                                      "--tls-cert", cert, "--tls-key", key])):
        code, err, out = run("remote", *options)
        check(code == 0 and err == local[1] and out == local[2],
              "dcca-matrix --scheduler %s: the local run's bytes in both files (%s)"
              % (what, err.strip()[-300:]))

