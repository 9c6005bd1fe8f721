# Writes a copy of a Java source with its package line replaced:
#   cmake -DSOURCE=<file> -DTARGET=<file> -DFROM=<package> -DTO=<package> -P rewrite_package.cmake
file(READ ${SOURCE} text)
string(REPLACE "package ${FROM};" "package ${TO};" text "${text}")
file(WRITE ${TARGET}.tmp "${text}")
file(RENAME ${TARGET}.tmp ${TARGET})
