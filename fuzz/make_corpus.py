#!/usr/bin/env python3
"""Writes the seed corpus of every harness (fuzz/corpus/<harness>/) from the shipped files
and a few hand-made inputs. Run from the top of the tree; the folders are replaced."""
import os
import shutil
import struct

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, "data")
CORPUS = os.path.join(ROOT, "fuzz", "corpus")


def shipped(ext):
    return [open(os.path.join(DATA, n), "rb").read() for n in sorted(os.listdir(DATA)) if n.endswith(ext)]


def wave(tag=1, channels=1, rate=8000, bits=16, extra=b"", data=b"", lead=b"", riff=True):
    align = max(1, channels * bits // 8)
    fmt = struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits)
    if tag != 1:
        fmt += struct.pack("<H", len(extra)) + extra
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    return lead + (b"RIFF" + struct.pack("<I", len(body)) if riff else b"") + body


def cfg_default():
    table = ["xxxx=xx xx", "xxxxx=x xx xx", "xxxxxx=xx xx xx", "xxxxxxx=xxx xx xx",
             "xxxxxxxx=x xxx xx xx", "xxxxxxxxx=x (xxx) x xx xx", "xxxxxxxxxx=(xxx) xxx xx xx",
             "xxxxxxxxxxx=x (xxx) xxx xx xx", "xxxxxxxxxxxx=+xxx (xx) xxx xx xx"]
    return ("[Phone_Number_Format]\r\n" + "\r\n".join(table) + "\r\n").encode()


def seeds():
    mdm = shipped(".mdm")
    bhv = shipped(".bhv")
    beep = open(os.path.join(DATA, "beep.wav"), "rb").read()
    cid = b"\r\nRING\r\n\r\nDATE = 0321\r\nTIME = 1405\r\nNMBR = 5551234\r\nNAME = JOHN DOE\r\n\r\nRING\r\n"
    dle = b"\x10R\x10b\x105\x10#\x10\x10\x80\x7f\x10\x03\r\nOK\r\n\x10"
    out = {}
    out["modem_events"] = [m + b"\0" + b"\x07" + cid for m in mdm] + [
        b"\x01" + cid, mdm[0] + b"\0\x02" + dle, b"\x10" + dle + b"DDN_NMBR = 77\r\nBUSY\r\nNO DIALTONE\r\n",
        b"[Modem]\nRING=9\nAON=204\n[DLE]\n0x62=10\n0x73=13\n\0\x03AON = 123\r\nRING - RING\r\n"]
    vsm = (b'AT+VSM=?\r\r\n0,"SIGNED PCM",8,0,(7200,8000,11025),(0),(0)\r\n'
           b'1,"UNSIGNED PCM",8,0,(7200,8000,11025),(0),(0)\r\n4,"G.711U",8,0,(8000),(0),(0)\r\n'
           b'129,"IMA ADPCM",4,0,(8000),(0),(0)\r\nOK\r\n')
    out["modem_reply"] = [
        b"AT+VSM=? = OK\0008bitPCM\0\x1f\x40" + vsm,
        b"AT+VSM={vsm},{vsr} = OK\0ULAW\0\x1f\x40" + vsm,
        b"ATZ = OK\0\0\0\0ATZ\r\r\nOK\r\n",
        b"AT+VTX = CONNECT\0Rockwell4\0\x00\x00AT+VTX\r\nCONNECT\r\n\x10\x10\x55",
        b"<16><3> = OK\0\0\0\0\x10\x03\r\nVCON\r\n",
        b"10 = AT+FCLASS=? = 8\0\0\0\0\r\n0,1,8\r\n\r\nOK\r\n",
        b"AT#VRX = CONNECT\0Zyxel4\0\x00\x00\r\nERROR\r\n",
        b"AT+VRX = CONNECT 9600\0\0\0\0\r\nNO CARRIER\r\n3\r\n",
    ]
    out["command_set"] = mdm + [b"  [initialize]\t\nATZ   =  OK \r\n\r\n[Identifier]\n5 = ATI = 5601\nx\n[DLE"]
    number = [b"5551234\0JOHN DOE\0" + b"12#", b"../../etc/passwd\0..\\x\0*9", b"\0\0"]
    out["behaviour"] = [b + b"\0" + n for b, n in zip(bhv, number)] + [
        b"[incoming_1]\nplayback={ x }={Phone_Number_Fmt}/{DTMF}/{Month3}-{Year2}\n"
        b"set_var={x}={Phone_Name}{unknown}{\n[incoming_*]\n=\n\0" + b"0123456789\0A/B\0" + b"1"]
    out["delimited"] = [
        b"1,2026-12-13,02:47:46,COM1,5551234,JOHN DOE,\"12|/var/lib/tarvolin/records/a.wav?3|b.wav\",12#\r\n"
        b"0,2026-12-12,23:59:59,COM2,,,\"\",\r\n1,2026-01-01,00:00:00,COM1,123,Smith\\, John,\"\",\r\n",
        b"John Smith,5551234,15550001,,,,,,,\r\nSmith\\, Anne,0015551234,,,,,,,,\r\n'quoted, name' , 12345\r\n",
        b"a;b;c\r\n\"x;y\";`z`\n\\;\\\\\\\r\n;;\n",
    ]
    out["phone_number_format"] = [
        cfg_default() + b"\0" + b"5551234\n15551234567\n12\nabc\n" + b"\0Extra\0x xx",
        b"; comment\n[phone_number_format]\n  xxx = x-x-x  \n[Other]\nxxxx=x\n[Phone_Number_Format]\nXxX=(x)\n"
        b"\0" + b"123\n1234\n" + b"\0xxxx\0xx_xx",
    ]
    out["wave"] = [
        beep[:44 + 256],
        wave(bits=8, data=bytes(range(256))),
        wave(rate=11025, data=b"\x01\x02" * 100),
        wave(tag=0x31, rate=8000, bits=0, extra=b"\x40\x01", data=b"\xd0" * 65),
        wave(data=b"\0\1" * 40, lead=b"junk" * 10, riff=False),
        wave(channels=2, data=b"\0" * 64),
    ]
    gsm_frame = bytes([0xD8]) + bytes(range(32))
    out["codecs"] = [b"\x00", b"\x07" + bytes(range(256)), b"\x13" + gsm_frame * 3,
                     b"\x21" + (b"\xfe\xfe" + gsm_frame + b"\x00\xa5\xa5") * 2, b"\x05" + b"\x10\x10\x80" * 40]
    font = struct.pack("<iiiii", -12, 0, 0, 0, 400) + bytes([0, 0, 0, 1, 0, 0, 0, 0]) + b"Sans".ljust(32, b"\0")
    gsm_fmt = bytes([0x31, 0x00, 0x01, 0x00, 0x11, 0x2B, 0x00, 0x00, 0xBF, 0x08, 0x00, 0x00, 0x41, 0x00,
                     0x00, 0x00, 0x02, 0x00, 0x40, 0x01])

    def row(name_index, type_byte, kind, data):
        return bytes([name_index, type_byte, kind | (0x80 if len(data) > 255 else 0), len(data) % 256]) + data
    out["settings"] = [
        row(0, 1, 0, font) + row(1, 1, 0, gsm_fmt) + row(2, 0, 0, b"GSM 6.10\0"),
        row(3, 2, 0, b"\1\0\0\0") + row(4, 2, 0, b"\0\xc2\1\0") + row(8, 0, 0, b"Rockwell\0")
        + row(10, 0, 0, b"Firefox\tSkype\t\tX\0") + row(11, 0, 0, b"/dev/ttyS0\0"),
        row(1, 1, 0, gsm_fmt[:17]) + row(0, 1, 2, font[:59]) + row(12, 204, 3, b"") + row(14, 252, 0, b"espeak"),
    ]
    def req(method, path, body=b"", session=True, csrf=False, extra=b""):
        head = method + b" " + path + b" HTTP/1.1\r\nHost: {host}\r\n"
        if session:
            head += b"Cookie: {session}\r\n"
        if csrf:
            head += b"X-CSRF-Token: {csrf}\r\n"
        if body:
            head += b"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + str(len(body)).encode() + b"\r\n"
        return head + extra + b"\r\n" + body
    out["web_request"] = [
        req(b"GET", b"/", session=False),
        req(b"GET", b"/api/session", session=False),
        req(b"POST", b"/api/login", b"password=wrong", session=False),
        req(b"GET", b"/api/calls?limit=2&q=55&from=2026-12-01&to=2026-12-31"),
        req(b"GET", b"/api/calls?cursor=1&outcome=missed", extra=b"Accept-Encoding: gzip, br\r\n"),
        req(b"GET", b"/api/calls/0/audio", extra=b"Range: bytes=10-99\r\n"),
        req(b"POST", b"/api/calls/0/heard", csrf=True),
        req(b"POST", b"/api/settings", b"port=COM1&rings=3", csrf=True),
        req(b"POST", b"/api/settings/notify", b"name=Notify_Mail_To&value=me%40example.org", csrf=True),
        req(b"POST", b"/api/phonebook/save", b"name=Anna&n1=5551234", csrf=True),
        req(b"GET", b"/api/phonebook?q=an") + req(b"GET", b"/api/lines") + req(b"GET", b"/api/stats"),
        req(b"GET", b"/api/screen") + req(b"GET", b"/%2e%2e/etc/passwd", session=False),
        req(b"POST", b"/api/logout", csrf=True),
        b"POST /api/settings HTTP/1.1\r\nHost: {host}\r\nCookie: {session}\r\nX-CSRF-Token: {csrf}\r\n"
        b"Transfer-Encoding: chunked\r\n\r\n5\r\nport=\r\n0\r\n\r\n",
    ]
    out["settings_api"] = [
        b"\x00port=COM1&rings=4",
        b"\x01name=Notify_Mqtt_Host&value=broker.example.org",
        b"\x01name=notify_hook_program&value=%2Fusr%2Fbin%2Ftouch",
        b"\x02name=Anna+Example&n1=5551234&n2=&company=Example",
        b"\x03name=Anna+Example",
        b"\x04pattern=555*&action=block&note=x",
        b"\x05number=5559876", b"\x06number=5551234", b"\x07number=5559876",
        b"\x08list=blocked&entry=5559876",
        b"\x09", b"\x0a", b"\x0b", b"\x0c",
    ]
    return out


def main():
    for harness, inputs in seeds().items():
        folder = os.path.join(CORPUS, harness)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for i, data in enumerate(inputs):
            with open(os.path.join(folder, "seed-%02d" % i), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
