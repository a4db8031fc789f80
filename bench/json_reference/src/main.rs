//! The reference for the codec benchmark: the chat action execution views
//! read with serde_json into structs that mirror the C++ record field for
//! field, and written back.
//!
//! Driven over stdin and stdout, one command a line, so the benchmark can
//! alternate its own runs with this program's:
//!   load PATH   reads the corpus and checks that it writes back byte for
//!               byte; answers "ok BYTES"
//!   write PATH  writes the corpus's encoding to PATH; answers "ok BYTES"
//!   run         one timed decode and one timed encode; answers
//!               "ok DECODE_NS ENCODE_NS"; the list and the text buffer
//!               are kept from one run to the next, as the benchmark's own
//!               side keeps its own
//!   fresh       one timed decode into a fresh list, as a caller that
//!               reads a listing once has it; answers "ok DECODE_NS"
//! A failure answers "error TEXT" and the program goes on reading commands.

use serde::{Deserialize, Serialize};
use std::io::{BufRead, Write};
use std::time::Instant;

#[derive(Serialize, Deserialize, PartialEq, Clone, Copy)]
#[serde(rename_all = "snake_case")]
enum ChatActorRole {
    User,
    Agent,
    System,
}

#[derive(Serialize, Deserialize, PartialEq, Clone, Copy)]
#[serde(rename_all = "snake_case")]
enum ChatActionExecutionStatus {
    Pending,
    Executing,
    Succeeded,
    Failed,
    Cancelled,
    Stale,
}

#[derive(Serialize, Deserialize, PartialEq, Clone, Copy)]
#[serde(rename_all = "snake_case")]
enum ChatActionErrorKind {
    NeedsAuth,
    Recoverable,
    StaleState,
    Conflict,
    Invalid,
    NotFound,
    Unsupported,
    PolicyBlocked,
}

#[derive(Serialize, Deserialize, PartialEq)]
struct ChatActionError {
    kind: ChatActionErrorKind,
    message: String,
    // Defaulted when absent, always written.
    #[serde(default)]
    retryable: bool,
}

// Optional fields: absent or null is none, none is left out when written.
#[derive(Serialize, Deserialize, PartialEq)]
struct ChatActionExecutionView {
    id: String,
    session_id: String,
    item_id: String,
    #[serde(default, skip_serializing_if = "Option::is_none")]
    turn_id: Option<String>,
    action_id: String,
    requested_revision: i64,
    requested_by: ChatActorRole,
    status: ChatActionExecutionStatus,
    #[serde(default, skip_serializing_if = "Option::is_none")]
    status_message: Option<String>,
    #[serde(default, skip_serializing_if = "Option::is_none")]
    error: Option<ChatActionError>,
    created_at: String,
    updated_at: String,
    #[serde(default, skip_serializing_if = "Option::is_none")]
    completed_at: Option<String>,
}

type Corpus = Vec<ChatActionExecutionView>;

fn decode(text: &[u8]) -> Result<Corpus, String> {
    serde_json::from_slice(text).map_err(|e| e.to_string())
}

fn encode(views: &Corpus) -> Result<Vec<u8>, String> {
    serde_json::to_vec(views).map_err(|e| e.to_string())
}

fn load(path: &str) -> Result<Vec<u8>, String> {
    let text = std::fs::read(path).map_err(|e| format!("{}: {}", path, e))?;
    let out = encode(&decode(&text)?)?;
    if out != text {
        let at = out.iter().zip(&text).take_while(|(a, b)| a == b).count();
        return Err(format!("{} does not write back byte for byte: they differ at byte {}", path, at));
    }
    Ok(text)
}

fn write(text: &[u8], path: &str) -> Result<usize, String> {
    let out = encode(&decode(text)?)?;
    std::fs::write(path, &out).map_err(|e| format!("{}: {}", path, e))?;
    Ok(out.len())
}

// The buffers a run fills and the next one reuses.
#[derive(Default)]
struct Kept {
    views: Corpus,
    text: Vec<u8>,
}

// Decodes into the kept list (serde's in-place reading, which keeps the
// list's buffer) and writes into the kept text; the decoded views are
// dropped after both clocks stop, as the benchmark's own side does.
fn run(text: &[u8], kept: &mut Kept) -> Result<(u128, u128), String> {
    let start = Instant::now();
    let mut reader = serde_json::Deserializer::from_slice(text);
    Corpus::deserialize_in_place(&mut reader, &mut kept.views).map_err(|e| e.to_string())?;
    reader.end().map_err(|e| e.to_string())?;
    let decoded = Instant::now();
    kept.text.clear();
    serde_json::to_writer(&mut kept.text, &kept.views).map_err(|e| e.to_string())?;
    let encoded = Instant::now();
    kept.views.clear();
    if kept.text.len() != text.len() {
        return Err("the written text changed length".to_string());
    }
    Ok(((decoded - start).as_nanos(), (encoded - decoded).as_nanos()))
}

// The views are dropped after the clock stops, as the benchmark's own side
// drops its own.
fn run_fresh(text: &[u8]) -> Result<u128, String> {
    let start = Instant::now();
    let views = decode(text)?;
    let decoded = Instant::now();
    drop(views);
    Ok((decoded - start).as_nanos())
}

fn answer(corpus: &mut Option<Vec<u8>>, kept: &mut Kept, line: &str) -> Result<String, String> {
    let (command, argument) = match line.split_once(' ') {
        Some((c, a)) => (c, a),
        None => (line, ""),
    };
    match command {
        "load" => {
            let text = load(argument)?;
            let bytes = text.len();
            *corpus = Some(text);
            *kept = Kept::default();
            Ok(bytes.to_string())
        }
        "write" => match corpus {
            Some(text) => write(text, argument).map(|n| n.to_string()),
            None => Err("no corpus loaded".to_string()),
        },
        "run" => match corpus {
            Some(text) => run(text, kept).map(|(d, e)| format!("{} {}", d, e)),
            None => Err("no corpus loaded".to_string()),
        },
        "fresh" => match corpus {
            Some(text) => run_fresh(text).map(|d| d.to_string()),
            None => Err("no corpus loaded".to_string()),
        },
        _ => Err(format!("unknown command {:?}", command)),
    }
}

fn main() {
    let stdin = std::io::stdin();
    let mut stdout = std::io::stdout();
    let mut corpus: Option<Vec<u8>> = None;
    let mut kept = Kept::default();
    for line in stdin.lock().lines() {
        let line = match line {
            Ok(l) => l,
            Err(_) => break,
        };
        let reply = match answer(&mut corpus, &mut kept, line.trim_end()) {
            Ok(text) => format!("ok {}\n", text),
            Err(text) => format!("error {}\n", text.replace('\n', " ")),
        };
        if stdout.write_all(reply.as_bytes()).and_then(|_| stdout.flush()).is_err() {
            break;
        }
    }
}
