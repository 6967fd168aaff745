#!/usr/bin/env python3
# Writes the seed corpora of the fuzz targets into tests/fuzz/corpus/: a few
# small inputs each, in the little script form every target reads (its first
# bytes choose modes and sizes). Rerun after changing a target's script form.
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

WORKED_RECORD = bytes.fromhex("1A 32 00 1A 1A 2B 3C 4D 5E 8C 5D 48 40 D6 20 2C C3")
TEXT_LINE = b"*8D4840D6202CC371C32CE0576098;\r\n"
ORIGINAL = b"#SET OUT DATE ORIGINAL\r\n"
TEXT = b"#SET OUT DATE TEXT\r\n"


def u16(value):
    return struct.pack("<H", value)


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def decoder_seeds():
    # Start byte: 1 binary, 2 link up, 4 raw output, 8 relative time; 0xFF n: a switch.
    write("fuzz_decoder", "binary_record", bytes([0x03]) + WORKED_RECORD)
    write("fuzz_decoder", "text_line", bytes([0x02]) + TEXT_LINE + b"MSG,3,1\r\n@001A2B3C4D5E5D48;\n")
    write("fuzz_decoder", "relative_time", bytes([0x0B]) + WORKED_RECORD + WORKED_RECORD + b"\xff\x04\x00\x1b\xb7\x00")
    write("fuzz_decoder", "mode_switch", bytes([0x02]) + b"*8D48" + b"\xff\x00" + WORKED_RECORD + b"\xff\x00" + TEXT_LINE)
    write("fuzz_decoder", "threshold", bytes([0x03]) + b"\xff\x01\x00\xc8" + WORKED_RECORD + b"\xff\x02" + WORKED_RECORD)


def settings_seeds():
    # First byte: which file (mod 8) and how many lines the reader asks for.
    files = ["init.ini", "BinarComOn.ini", "initmkp2.ini", "point.ini",
             "name.ini", "porog.ini", "time.ini", "frequency.ini"]
    contents = [b"COM3\n115200\n", b"1\n1\n0\n60\n", b"30005\nmlat.example\n", b"47.5\n-39.25\n",
                b"Station-Bravo\r\n", b"300\n", b"-5\n", b"12000000\n"]
    for index, (name, content) in enumerate(zip(files, contents)):
        write("fuzz_settings", name, bytes([index + 8]) + content)


def record_seeds():
    # First byte: bit 0 link up. The rest is the record file.
    write("fuzz_record", "lines", b"\x01" + b"0A 1F\r\n1A 20\r\n32 20\n00 FFFFFFFF\r\n")
    write("fuzz_record", "mixed", b"\x00" + b"0A 1F\r\nnot a line\r\n0B 123456789\r\nff 0\n7E 1")


def server_seeds():
    # First byte: raw output at start. Then ops: 0 close, 1 stale read, else read of a u16-long chunk.
    write("fuzz_server_reads", "original", b"\x00" + b"\x02" + u16(len(ORIGINAL)) + ORIGINAL)
    write("fuzz_server_reads", "text", b"\x01" + b"\x03" + u16(len(TEXT)) + TEXT)
    write("fuzz_server_reads", "nul_then_close", b"\x00" + b"\x02" + u16(len(ORIGINAL) + 3) + ORIGINAL + b"\x00ab"
          + b"\x08" + b"\x02" + u16(len(TEXT)) + TEXT)
    write("fuzz_server_reads", "stale", b"\x00" + b"\x01" + u16(len(ORIGINAL)) + ORIGINAL)


def relative_time_seeds():
    line = b"@001A2B3C4D5E5D4840D6202CC3;"
    times = struct.pack("<QQq", 0x001A2B3C4D5E, 0x001A2B000000, 3725)
    write("fuzz_relative_time", "hours", u16(len(line)) + line + times + b"\x00" + struct.pack("<I", 12000000) + u16(256))
    write("fuzz_relative_time", "no_clock", u16(len(line)) + line + times + b"\x01" + u16(40))
    write("fuzz_relative_time", "short", u16(4) + b"@12;" + struct.pack("<QQq", 5, 9, -1) + b"\x02\x07" + u16(1))


def frame_seeds():
    # First byte mod 3: 0 buildFrame, 1 reader on any bytes, 2 compressed sends.
    write("fuzz_frame", "build", b"\x00" + b"\x00" + u16(5) + b"\x00" + b"\x10\x02\x10\x03\x00")
    write("fuzz_frame", "build_tight", b"\x00" + b"\x00" + u16(300) + b"\xff" + b"ab\x10")
    write("fuzz_frame", "reader", b"\x01\x01" + b"\x10\x02\x65\x00\x09\x00\x01\x10\x10\x03\x04\x05\x10\x03")
    sends = b"\x02" + b"\x00" + u16(200) + b"\x05" + b"\x00"
    sends += b"\x04" + u16(len(TEXT_LINE)) + TEXT_LINE + b"\x00\x30" + b"\x04" + u16(len(TEXT_LINE)) + TEXT_LINE
    write("fuzz_frame", "compressed_sends", sends)
    write("fuzz_frame", "restart", b"\x02" + b"\x01" + u16(0) + b"\x7f" + b"\x00" + b"\x82" + u16(3) + b"xy\n" + b"\xf0\xff\x00")


if __name__ == "__main__":
    decoder_seeds()
    settings_seeds()
    record_seeds()
    server_seeds()
    relative_time_seeds()
    frame_seeds()
