#!/usr/bin/python3
"""A Modbus TCP server shaped like a QV52-L, built on pymodbus: a server none of us wrote.

Serves holding registers at the module's addresses only (anything else: exception 02):
identification 0..4, station 30, rate code 31, module temperature 32, ID 33, stop bits
34, parity 35, and per channel temperatures 40..55, sensor types 220..235, offsets
500..515, enables 600..615, B 1520..1535, K 1540..1555, resistances 1640..1655.
Unit ids 1 and 0 reach the same registers (a reply carries the request's unit id);
other unit ids get no reply. Writes (06, 16) to those addresses are kept.

    modbus_tcp_peer.py [--port PORT] [--registers FILE]

--port 0 (the default) picks a free port. --registers takes a JSON object of
"address": value that replaces the built-in values below. Prints
"Modbus TCP on 127.0.0.1:PORT" once it listens; ends on SIGTERM, SIGINT or when its
standard input closes (the test that started it has gone).
"""

import argparse
import asyncio
import json
import logging
import signal
import sys

from pymodbus.datastore import ModbusServerContext, ModbusSlaveContext, ModbusSparseDataBlock
from pymodbus.server.async_io import ModbusTcpServer

CHANNELS = 16


def built_in_registers():
    """Known values: 20.0 degrees and up in steps of 1.0, the last channel in error."""
    registers = {0: 52, 1: CHANNELS, 2: 0x0100, 3: 0, 4: 0,
                 30: 1, 31: 5, 32: 312, 33: 0x1234, 34: 0, 35: 0}
    blocks = {
        40: [200 + 10 * n for n in range(CHANNELS - 1)] + [0xF800],
        220: [0] * CHANNELS,
        500: [n for n in range(CHANNELS)],
        600: [1] * CHANNELS,
        1520: [1000 + n for n in range(CHANNELS)],
        1540: [10000 + n for n in range(CHANNELS)],
        1640: [108 + n for n in range(CHANNELS)],
    }
    for base, values in blocks.items():
        for offset, value in enumerate(values):
            registers[base + offset] = value
    return registers


async def serve(port, registers):
    block = ModbusSparseDataBlock(registers)
    nothing = ModbusSparseDataBlock({})
    module = ModbusSlaveContext(di=nothing, co=nothing, ir=nothing, hr=block, zero_mode=True)
    context = ModbusServerContext(slaves={1: module, 0: module}, single=False)
    server = ModbusTcpServer(context, address=("127.0.0.1", port), allow_reuse_address=True,
                             ignore_missing_slaves=True)
    serving = asyncio.create_task(server.serve_forever())
    await server.serving
    chosen = server.server.sockets[0].getsockname()[1]
    print(f"Modbus TCP on 127.0.0.1:{chosen}", flush=True)

    loop = asyncio.get_running_loop()
    stop = asyncio.Event()
    for number in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(number, stop.set)

    def input_closed():
        if not sys.stdin.buffer.read1(4096):
            stop.set()

    loop.add_reader(sys.stdin.fileno(), input_closed)
    await stop.wait()
    loop.remove_reader(sys.stdin.fileno())
    await server.shutdown()
    serving.cancel()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--registers", help="JSON object of address: value")
    arguments = parser.parse_args()
    registers = built_in_registers()
    if arguments.registers:
        with open(arguments.registers, encoding="utf-8") as file:
            registers = {int(address): int(value) for address, value in json.load(file).items()}
    logging.basicConfig(level=logging.CRITICAL)
    asyncio.run(serve(arguments.port, registers))


if __name__ == "__main__":
    main()
