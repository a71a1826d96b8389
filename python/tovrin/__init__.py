"""Graph routing and network-vulnerability analysis.

The native extension is the top-level module ``_tovrin``; this package
re-exports everything it registers.
"""

import _tovrin
from _tovrin import *  # noqa: F401,F403

__doc__ = _tovrin.__doc__
__all__ = [name for name in dir(_tovrin) if not name.startswith("_")]
