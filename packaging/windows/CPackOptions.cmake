# SPDX-FileCopyrightText: 2026 The КАДАНСО authors
# SPDX-License-Identifier: GPL-3.0-or-later
# Read by CPack for each generator: the installer is named as an installer.
if(CPACK_GENERATOR STREQUAL "NSIS")
    set(CPACK_PACKAGE_FILE_NAME "kadanso-${CPACK_PACKAGE_VERSION}-setup")
endif()
