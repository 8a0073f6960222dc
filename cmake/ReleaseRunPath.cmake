# cmake -DFILE=PROGRAM -P ReleaseRunPath.cmake: the release copy of a program finds its libraries
# in its own folder only, never in the build tree its build run path names.
file(RPATH_SET FILE "${FILE}" NEW_RPATH "\$ORIGIN")
