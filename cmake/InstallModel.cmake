# Copies the default restoration model into the user's model folder, where every copy of the
# plug-in (and the command-line renderer) finds it: $XDG_DATA_HOME/Halvane Studio, or
# ~/.local/share/Halvane Studio. A model already there (perhaps a better one) is kept.
if(DEFINED ENV{XDG_DATA_HOME} AND "$ENV{XDG_DATA_HOME}" MATCHES "^/")
    set(folder "$ENV{XDG_DATA_HOME}/Halvane Studio")
else()
    set(folder "$ENV{HOME}/.local/share/Halvane Studio")
endif()
file(MAKE_DIRECTORY "${folder}")
if(EXISTS "${folder}/smule_small.onnx")
    message(STATUS "Keeping the model already in ${folder}")
else()
    file(COPY_FILE "${MODEL}" "${folder}/smule_small.onnx")
    message(STATUS "Installed the default model into ${folder}")
endif()
