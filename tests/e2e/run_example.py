"""The default example, as a user would run it: a window whose title contains
Zindle 3.20 is opened, `vrisk.exe go "aZindle 3.20" k$S@{F4} z4` saves and
closes it, and what the window received is printed. Standard library only."""

import argparse
import os
import subprocess
import sys

from winetest import Failure, Wine, wait_for

KEY_NAMES = {"11": "Control", "12": "Alt", "53": "S", "73": "F4"}


def describe(token):
    down = token[0] == "+"
    vk = token[1:3]
    return f"{KEY_NAMES.get(vk, '0x' + vk)} {'down' if down else 'up'}"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--vrisk", required=True)
    parser.add_argument("--tools", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)

    wine = Wine(args.tools, args.work)
    items = ["go", "aZindle 3.20", "k$S@{F4}", "z4"]
    try:
        target = wine.target("Untitled - Zindle 3.20")
        print('demo window "Untitled - Zindle 3.20" is open')
        print("running: vrisk.exe " + " ".join(f'"{i}"' if " " in i else i for i in items))
        proc = subprocess.Popen(["wine", args.vrisk, *items], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            status = proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            proc.kill()
            raise Failure("vrisk.exe did not end within 60 s")
        wait_for(lambda: target.has("destroyed"), "the demo window to close", 10)
        print("the demo window received:")
        for token in target.keys():
            print("  " + describe(token))
        print("and then closed.")
        print(f"vrisk.exe exit status: {status}")
        return status
    except Failure as error:
        print(f"example failed: {error}", file=sys.stderr)
        return 1
    finally:
        wine.stop_all()


if __name__ == "__main__":
    sys.exit(main())
