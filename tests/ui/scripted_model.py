"""A language model endpoint for the journeys, answering the server's chat
requests as an Ollama endpoint would. `answer(messages)` gives the JSON
object the model returns for a chat; every chat the server sent is kept in
`chats`."""
import json
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

chats = []


def start(answer):
    """Serves on a free loopback port and returns its URL."""

    class Handler(BaseHTTPRequestHandler):
        def do_POST(self):
            body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
            messages = body.get("messages", [])
            chats.append(messages)
            reply = json.dumps({"model": body.get("model"), "done": True,
                                "message": {"role": "assistant",
                                            "content": json.dumps(answer(messages))}}).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

        def log_message(self, *args):
            pass

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return "http://127.0.0.1:%d" % server.server_address[1]


def conversation_chats():
    """The chats of conversation turns (the story pane asks the model for its
    task too)."""
    return [c for c in chats if "Stay in this role" in c[0]["content"]]


def is_opening(messages):
    return messages[-1]["content"] == "(Start the conversation.)"
