#!/usr/bin/python3
"""Averages the learned weights of two checkpoints of the same lineage into a third.

Two models trained on from one ancestor each learn something the other lacks (one a street's
strikes, the other a voice under hiss); the weights between them often do better than either,
as both still lie in the ancestor's basin. The second checkpoint's design (inputs, kept
harmonics) is the result's; a first one without the pitch input is grown to it first, computing
the same gains, as --resume does.

Usage: tools/model/average_checkpoints.py FIRST.pt SECOND.pt SHARE OUT.pt
SHARE is the second's weight (0.35: 65 % of the first, 35 % of the second). Write the model file
with train_restorer.py --steps 0 --resume OUT.pt --data DIR --out FILE.onnx.
"""
import sys
from pathlib import Path

import torch

sys.path.insert(0, str(Path(__file__).resolve().parent))
import train_restorer as tr  # noqa: E402


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__.split("\n\n")[2])
    first, second, share, out = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4]
    if not 0.0 <= share <= 1.0:
        sys.exit(f"SHARE is from 0 to 1, not {share}")
    b = torch.load(second)
    model = tr.Restorer(*tr.design_of(b))
    a = tr.fitted(torch.load(first), model)
    learned = dict(model.named_parameters())
    state = dict(b)
    for name in learned:
        if name not in a:
            sys.exit(f"{first} has no {name}: not of {second}'s lineage")
        state[name] = (1.0 - share) * a[name] + share * b[name]
    model.load_state_dict(state)
    torch.save(model.state_dict(), out)
    print(f"wrote {out}: {1.0 - share:.2f} of {first}, {share:.2f} of {second}")


if __name__ == "__main__":
    main()
