# SPDX-License-Identifier: MIT
# The release of the kel900 project this package belongs to; the test run checks it against CMake's.
__version__ = "0.1.0"
