# cmake -DFILE=PROGRAM -P ReleaseRunPath.cmake: the release copy of a program finds its libraries
# in its own folder only (or the one RUNPATH names, relative to $ORIGIN), never in the build tree
# its build run path names.
if(NOT DEFINED RUNPATH)
  set(RUNPATH "\$ORIGIN")
endif()
file(RPATH_SET FILE "${FILE}" NEW_RPATH "${RUNPATH}")
