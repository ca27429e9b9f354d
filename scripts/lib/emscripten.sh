# Sourced by the scripts that run Debian's emscripten. Its tools run under
# whatever node is first on PATH, which may not be Debian's, and need Debian's
# node modules (acorn and others), so their folders go on NODE_PATH.
for vesk_node_dir in /usr/share/nodejs /usr/lib/nodejs; do
  case ":${NODE_PATH:-}:" in
    *":$vesk_node_dir:"*) ;;
    *) NODE_PATH="${NODE_PATH:+$NODE_PATH:}$vesk_node_dir" ;;
  esac
done
unset vesk_node_dir
export NODE_PATH
